// The members of DocumentModel that the view side and the save flows build,
// declared together so that every part of the document can call them.
// Included once, inside DocumentModel's class body; not a header of its own.

 public:
  // --- The view side.
  // Installs a snapshot's steps and settings and starts the view job when
  // the steps or a column they use changed, or when forced; answers the job.
  std::optional<Task<void>> install(const ViewSnapshot& snapshot,
                                    std::optional<ViewReport> report, bool force);
  // Forgets computed view data after the table changed.
  void invalidateViewData();
  // Keeps the view data in step with a structural edit just applied; takes
  // the overlay from before it.
  void adjustView(const Edit& after, const Overlay& overlay);
  // After cell edits in these columns.
  void columnsEdited(const std::set<int64_t>& columns);
  // After rows were appended to a grown sheet, from this row count on.
  void rowsAppended(int64_t from);
  // Carries steps and settings back to base columns when the overlay was
  // dropped; takes the old overlay.
  void remapView(const Overlay& from);
  // After the overlay was reset.
  void resetViewData();
  void refreshSelectionSummary();
  // The number-kind labels of the view's columns.
  void prepareNumberKindLabels();
  // Lays the table out again with this header layout; false when it cannot.
  bool setHeaderLayout(int64_t titles, bool hasHeader);
  // Re-applies a remembered header row (or none) after a read.
  void applyHeaderRow(std::optional<int64_t> headerRow);
  // After a read: this layout where the table allows it, else the detected one.
  void applyHeaderLayout(const HeaderLayout& target);
  void refreshAfterLayoutChange();
  void headerRowChanged();
  // Applies the saved view found for the file when it loads (none: nothing).
  void restoreView(const std::optional<SavedView>& view);
  // The texts of a values filter on a column in the order its chip shows
  // them.
  std::vector<std::string> orderedFilterValues(const std::vector<std::string>& values,
                                               int64_t column) const;

  // --- The save flows.
  // Appends the edit to the draft's journal, making the draft first; throws
  // AppError.
  void journal(const Edit& edit);
  // Stores the overlay an applied edit produced, with the grown table of an
  // edit that needed more rows or columns.
  void install(std::optional<CSVTable> table, Overlay overlay);

  // --- Preview and column layout (column_layout.cpp).
  // Installs the first 200 records of the opened file as the table (widened
  // to an untitled sheet's minimum size), samples the first 1001 for the
  // column types, keeps the widths while the column count holds and works
  // out every alignment again. The start step of a read calls it.
  void showPreview(const CSVFile& file);
  // Widths (from the titles) and alignments for columns beyond the lists;
  // the lists only grow here.
  void extendColumnLayout();
  // The alignment of one column by its setting and type (alignsTrailing).
  ColumnAlignment typeAlignment(int64_t column) const;

  // --- Number kinds.
  // The detection's input for one column: its shown name, whether its type
  // is number, and the tally of its data (else of its sample).
  NumberKinds::Column numberKindColumn(int64_t column) const;
  // One detected kind per column, cached in the book until the column
  // count changes or the book drops it.
  const std::vector<std::optional<NumberKind>>& detectedNumberKinds();
