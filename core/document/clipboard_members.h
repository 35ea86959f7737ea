// The members of DocumentModel that copy, cut, paste and clear the selected
// cells (clipboard_edits.cpp). Included once, inside DocumentModel's class
// body; not a header of its own.

 public:
  // The most cells a copy, a cut, a clear or a fill covers, and the most a
  // paste reads.
  static constexpr int64_t copyCellLimit = 1'000'000;
  // The most bytes a fill writes (its value's bytes times its cells): a
  // million cells of a 10 KB value would hold 10 GB.
  static constexpr int64_t fillByteLimit = int64_t{256} << 20;

  // The selection as tab-separated text. Works in any phase; the text is
  // built off the main thread from copies taken when the call begins.
  Task<CopyResult> copySelection();
  // The same text, then the copied cells are cleared: the file cells under
  // the selection when the call began, and only while no structural edit
  // moved them meanwhile (else nothing is cleared and the answer is nothing).
  Task<CopyResult> cutSelection();
  // Writes clipboard text from the selection's top-left cell: one value
  // fills the selection, a block is cut at the view's edge (a new untitled
  // sheet grows instead). Parsed off the main thread.
  Task<PasteResult> pasteCells(std::string text);
  // The number of cells blanked; 0 when nothing was cleared.
  int64_t clearSelection(ClearVia via);
  // A paste the host refused itself (paste_refused).
  void pasteRefused(PasteRefusal reason);

  // One edit for a rectangle of values whose row i goes to file row rows[i]
  // and value j to file column columns[j]; origin (row, column) when a list
  // is empty. Runs of consecutive file rows (in file order) and columns
  // become one block each; values are moved out.
  static Edit cellsEdit(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
                        CellLines values, int64_t row, int64_t column);

 private:
  // The file positions under a selection clipped to the view (to 0 below);
  // none when nothing is left.
  struct FileCells {
    std::vector<int64_t> rows;
    std::vector<int64_t> columns;
  };
  static std::optional<FileCells> fileCells(const GridSelection& selection, const ViewState& state);
  // Starts building the selection's text on the compute pool from copies of
  // the table, the overlay and the view's lists. A handle that only the
  // caller holds: a task's result is copied out, and a million cells' text
  // should move to the main thread, not be copied there.
  Task<std::shared_ptr<std::string>> buildClipboardText(const GridSelection& selection,
                                                        const ViewState& state) const;

  // Why a paste cannot go ahead now, reported; none when it can.
  std::optional<PasteRefusal> pasteRefusal();
  PasteResult refusePaste(PasteRefusal reason);
  // Writes the parsed rows at the kept selection, mapped through the view
  // as it is now.
  PasteResult applyPaste(CellLines block, const GridSelection& at);
  // Applies a cell edit (on a grown table when given) and keeps its undo
  // entry; false when the apply step failed and reported it.
  bool commitCells(const Edit& edit, std::optional<CSVTable> table);
  // Blanks the view cells of a selection; none when nothing was cleared.
  std::optional<int64_t> clearCells(const GridSelection& selection);
  std::optional<int64_t> clearFileCells(const FileCells& cells);

 public:
