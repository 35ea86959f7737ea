// The members of DocumentModel that the view side and the save flows build:
// declared here so that every part of the document can call them, each
// without effect (document_views.cpp) until its own work gives it one.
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
  // Writes the working copy 3.0 s after the last change.
  void scheduleWorkingCopy();
  // Widths and alignments for columns beyond the width list.
  void extendColumnLayout();
