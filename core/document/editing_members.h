// The members of DocumentModel that read and edit cells, keep undo and the
// selection (cell_editing.cpp), refuse requests (refusal.cpp) and answer a
// Save (save_request.cpp). Included once, inside DocumentModel's class body;
// not a header of its own.

 public:
  // The outcome of the one apply step that every edit goes through.
  struct Applied {
    enum class Case { journaled, unchanged, failed };
    Case kind = Case::failed;
    // journaled: the edit that undoes the one applied.
    std::optional<Edit> inverse;

    static Applied journaled(Edit inverse) { return {Case::journaled, std::move(inverse)}; }
    // The overlay came out empty while there is no draft: installed, not journaled.
    static Applied unchanged() { return {Case::unchanged, std::nullopt}; }
    // Refused by the overlay, or the journal could not be written; reported.
    static Applied failed() { return {Case::failed, std::nullopt}; }
  };

  // --- Cells and edits, in file positions unless a name says view.
  std::string cell(int64_t row, int64_t column) const;
  // Whether an edit would be accepted now; a closed document is not checked.
  bool acceptsEdits() const;
  // Whether an in-cell editor may open; reports either way.
  bool beginEdit(int64_t row, int64_t column, EditVia via);
  // Writes one cell at a view position. False only for a refusal: a failure
  // (an edit before the index finished, one the overlay or the journal
  // refused) is reported and answers true, so the host closes its editor.
  bool commitEdit(int64_t viewRow, int64_t viewColumn, const std::string& value);
  void cancelEdit();
  bool undo();
  bool redo();
  void select(const GridSelection& selection);
  void deselect();
  const std::optional<GridSelection>& selectedRange() const { return selection_; }

  // --- For the document's other edits.
  // "saving", "loading", "failed", "draft_choice_pending" or none.
  std::optional<std::string> editRefusalReason() const;
  // The reason, reported as cell_edit_refused; "closed" unreported; none
  // when the edit may go ahead.
  std::optional<std::string> editRefusal(std::string_view op);
  // Applies the edit, journals it (making the draft on the first edit) and
  // only then shows it. `table` is a replacement table the caller grew.
  // Whatever fails, the overlay is the one from before.
  Applied apply(const Edit& edit, std::optional<CSVTable> table);
  // Carries out an undo entry; the entry that reverses it, none when it could
  // not be carried out.
  std::optional<UndoEntry> perform(const UndoEntry& entry);
  // Moves the top entry of `from` to `to` by performing it.
  bool step(std::string_view op, std::vector<UndoEntry>& from, std::vector<UndoEntry>& to,
            std::string_view event);

  // The one way a request is refused: a log line, op_refused and a refused
  // status message (the standard text of the reason unless one is given).
  void refuse(std::string_view op, std::string_view reason,
              std::optional<std::string> message = std::nullopt);
  static std::string refusalMessage(std::string_view op, std::string_view reason);

  // --- Saving.
  SaveRequest save();
  // True, reported as save_skipped, when a Save As would have nothing to write.
  bool skipsSaveAs();
  // Logs and reports the error under `kind`; answers the failed request.
  SaveRequest saveFailed(const AppError& error, std::string_view kind);
  // The hash of the original for a Replace sheet's state: the one save()
  // started when the file is still as the sheet saw it, else a new one.
  Task<std::variant<Fingerprint, AppError>> takePendingHash(const ReplaceSheetState& state);
  // None when the replace may go ahead, else the failed request.
  std::optional<SaveRequest> checkOriginal(const Fingerprint& fingerprint,
                                           const ReplaceSheetState& state);
  // Whether every edited cell, title cell and column name can be written in
  // the encoding; only windows-1252 can refuse.
  static bool editsEncodable(const Overlay& overlay, Dialect::Encoding encoding);

 private:
  // The original's fingerprint off the main thread, cancellable between its
  // reading steps; a failure or a cancellation answers an AppError.
  Task<std::variant<Fingerprint, AppError>> startHash() const;

 public:
