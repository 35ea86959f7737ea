// The members of DocumentModel that read its file and restore its draft:
// document_reading.cpp and draft_restore.cpp. Included once, inside
// DocumentModel's class body; not a header of its own.

 public:
  // --- Reading the file and pasting into the empty sheet (document_reading.cpp).
  Task<void> load();
  Task<bool> paste(std::string text);
  // The common failure report: the log line "DocumentModel <what>: <error>"
  // and the event with the error's properties.
  void reportFailure(const AppError& error, std::string_view event, std::string_view what);

  // --- The draft banner's choices and the draft's upkeep (draft_restore.cpp).
  void keepDraft();
  void discardDraft();
  void openCurrentOriginal();
  void draftDeletedElsewhere();
  Task<void> workingCopySettled();
  // With `replayed`, the journal was already replayed off the main thread.
  void restoreDraft(const std::optional<DraftLookup>& lookup,
                    const std::optional<Fingerprint>& baseFingerprint,
                    std::optional<ReplayedJournal> replayed = std::nullopt);
  std::optional<JournalRead> replayJournal(const Draft& draft);
  std::optional<JournalRead> replayJournal(JournalOutcome read);
  Overlay reapply(const std::vector<Edit>& edits,
                  const std::vector<std::optional<HeaderLayout>>& layouts,
                  const HeaderLayout& base);
  void relayoutColumns();
  void forgetDraft(bool keepView);
  // `shown`: the layout of a file the document has just written (see Reading).
  void readOriginalAgain(std::optional<HeaderLayout> shown = std::nullopt);
  bool discard(const std::string& via);

 private:
  // Reading (document_reading.cpp).
  Task<bool> read(ReadReport report, AfterIndex after);
  std::optional<Reading> startReading(ReadReport report, AfterIndex after,
                                      std::shared_ptr<const CSVFile> file);
  Task<void> startLoadTask(const Reading& reading);
  static Task<void> runLoad(std::weak_ptr<DocumentModel> weak, Reading reading, MainActor& main);
  std::optional<ReplayPlan> replayPlan(const Reading& reading, const CSVTable& indexed,
                                      const FingerprintRead& fingerprint,
                                      const std::optional<DraftLookup>& lookup,
                                      const std::optional<DraftJournal>& journal) const;
  void applyRead(const Reading& reading, CSVTable indexed, FingerprintRead fingerprint,
                 std::optional<DraftLookup> lookup, std::optional<SavedView> saved,
                 std::optional<DraftJournal> journal, std::optional<ReplayedJournal> precomputed);
  // Makes a replay's table (when it changed) and saved overlay the
  // document's; answers its overlay for the caller to install.
  Overlay installReplay(ReplayedJournal replayed);
  void openFailed(const AppError& error);

 public:
