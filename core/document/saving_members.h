// The members of DocumentModel that write the working copy (working_copy.cpp),
// replace the original (replace_original.cpp) and save as (save_as_flow.cpp).
// Included once, inside DocumentModel's class body; not a header of its own.

 public:
  // --- The working copy: working.csv follows the journal by 3.0 s.
  // (Re)arms the timer; a burst of edits gives one write after its last.
  void scheduleWorkingCopy();
  // Disarms the timer; whether one was armed.
  bool cancelWorkingCopy();
  void workingCopyTimerFired();
  // Starts the queued write, or wakes the settle waiters when none waits.
  void startNextWorkingCopy();
  // The end of one write, on the main thread.
  void workingCopyFinished(const WorkingCopyJob& job, const std::optional<AppError>& result,
                           const std::optional<AppError>& dropFailure);
  bool isWritingWorkingCopy() const { return isWriting_; }
  bool hasQueuedWorkingCopy() const { return queuedWrite_.has_value(); }
  bool workingCopyArmed() const { return workingCopyTask_ != nullptr; }

  // --- Replacing the original with the reviewed edits.
  // The sheet's Replace button.
  Task<SaveRequest> confirmReplace(ReplaceSheetState state, bool dontAskAgain, bool saveAsUTF8);
  // Replace without the sheet, in the file's own encoding.
  Task<SaveRequest> replaceDirectly(ReplaceSheetState state);
  void cancelReplace(const ReplaceSheetState& state, bool dontAskAgain);
  void chooseSaveAs(const ReplaceSheetState& state, bool dontAskAgain);
  void replaceSheetDontAskToggled(bool on);
  void titleSaveClicked();
  // save() once the document is indexed, has failed or is closed.
  Task<SaveRequest> saveWhenLoaded();
  // Returns once no replace or save as holds the save slot.
  Task<void> savesSettled();
  bool dontAskAgain() const { return dontAskAgain_; }
  // Logs and reports a failed folder flush; the save still counts as done.
  void reportFolderFlush(const std::optional<std::string>& cause, std::string_view kind);

  // --- Save as.
  // Writes the document as shown to the target, which it then becomes;
  // throws AppError, and the document is then as it was.
  Task<void> saveAs(std::filesystem::path target);
  std::string suggestedSaveName() const;
  // The write off the main thread: the output, the file put in place whole,
  // then the old draft's edits dropped (a failure there is only reported).
  static SaveAsDone writeSaveAs(const CSVTable& table, const Overlay& overlay,
                                const std::optional<Draft>& draft,
                                const std::filesystem::path& target,
                                std::optional<Dialect::Encoding> encoding,
                                std::optional<uint8_t> delimiter, const DraftStore& store);

  // --- Encodability of edited text; only windows-1252 can refuse.
  static bool cellsEncodable(const CellRow& cells, Dialect::Encoding encoding);
  static bool textEncodable(std::string_view text, Dialect::Encoding encoding);

 private:
  static Task<void> runWorkingCopy(std::weak_ptr<DocumentModel> weak, DraftStore store,
                                   WorkingCopyJob job, MainActor& main, Executor& io);
  // Waits in saveWaiters while a save holds the slot, then takes it; test and
  // set with no suspension between them.
  Task<void> takeSaveSlot();
  void releaseSaveSlot();
  Task<SaveRequest> replaceOriginal(ReplaceSheetState state,
                                    std::optional<Dialect::Encoding> encoding);
  // Takes the slot, replaces, sets dontAskAgain after a done replace when
  // asked, and releases the slot whatever happens.
  Task<SaveRequest> replaceInSlot(ReplaceSheetState state,
                                  std::optional<Dialect::Encoding> encoding, bool dontAskAgain);

 public:
