// The members of DocumentModel for its draft beyond the edit path: the
// result tabs' folder (result_tabs_folder.cpp), the draft made on the first
// edit with its background base copy (first_edit.cpp), and how a document
// ends, answers the banner with a cell edit still open and follows its file
// (closing.cpp). Included once, inside DocumentModel's class body; not a
// header of its own.

 public:
  // --- The folder that holds the result tabs: the draft's, else the
  // shell's, else a new shell made now. None for an untitled sheet, the empty
  // sheet, a closed document, a document not yet indexed (its draft may still
  // be found), or when the shell's record cannot be written (reported).
  std::optional<std::filesystem::path> resultTabsFolder();
  // The id of the draft, else of the shell.
  std::optional<DraftID> fileDraftID() const;

  // --- Ending and the banner's choices with an open cell edit.
  // Ends the document once: its reads and timers are cancelled, its waiters
  // for the load released. Running writes (working copy, base copy, saves)
  // complete.
  void close();
  // Commits the open edit, then closes.
  void close(const std::optional<PendingEdit>& pending);
  // Over a changed original the open edit is dropped; otherwise it is
  // committed after the banner is answered.
  void keepDraft(const std::optional<PendingEdit>& pending);
  // The open edit is dropped even when the discard is refused.
  void discardDraft(const std::optional<PendingEdit>& pending);
  void openCurrentOriginal(const std::optional<PendingEdit>& pending);

  // --- The file moved, got another name or went to a Trash.
  void fileMoved(const std::filesystem::path& to);
  bool originalTrashed() const { return originalTrashed_; }

  // --- The base copy of the first edit.
  bool isCopyingBase() const { return baseCopy_.has_value(); }
  // Returns once no base copy runs.
  Task<void> baseCopySettled();

 private:
  struct BaseCopying {
    DraftID draft;
    std::shared_ptr<BaseCopyRun> run;
    std::shared_ptr<WaiterList> waiters;  // callers of baseCopySettled()
  };
  // The record of a draft (or shell) of this document's file.
  DraftInfo fileDraftRecord(DraftID id, const Fingerprint& fingerprint) const;
  // Copies the file as the current draft's base.csv off the main thread.
  void startBaseCopy(const Fingerprint& fingerprint);
  // Stops a running base copy and waits until it touches the disk no more.
  void stopBaseCopy();
  // The copy's end, back on the main thread.
  void baseCopyFinished(const BaseCopyRun& run, const DraftID& draft,
                        const std::optional<AppError>& error);
  // An edit the banner's choice drops.
  void dropPendingEdit(const std::optional<PendingEdit>& pending);

  std::optional<BaseCopying> baseCopy_;

 public:
