// The members of DocumentModel that edit rows and columns
// (row_column_edits.cpp) and report what the host's interface did
// (interface_reports.cpp). Included once, inside DocumentModel's class body;
// not a header of its own.

 public:
  // --- Shape, in file positions.
  std::string columnName(int64_t column) const;
  // The header text; empty for an inserted column.
  std::string columnHeader(int64_t column) const;
  bool canRename() const;

  // --- Why a row or column edit would be refused now; none when it would not.
  std::optional<std::string> rowOrderLock() const;
  std::optional<std::string> deleteRowsLock();
  std::optional<std::string> deleteColumnsLock();
  // Over view columns.
  std::optional<std::string> deleteColumnsLock(ClosedRange columns);

  // --- The edits, over the selection and the current view. Each answers
  // whether its edit was applied and journaled, once the view is current.
  Task<bool> insertRows(RowSide side, TableEditVia via);
  Task<bool> deleteRows(TableEditVia via);
  // to: a gap index among the view rows.
  Task<bool> moveRows(int64_t to, TableEditVia via);
  Task<bool> insertColumns(ColumnSide side, TableEditVia via);
  Task<bool> deleteColumns(TableEditVia via);
  // to: a gap index among the view columns.
  Task<bool> moveColumns(int64_t to, TableEditVia via);
  // column: a view column.
  Task<bool> renameColumn(int64_t column, std::string name, TableEditVia via);

  void columnRenameStarted(TableEditVia via);
  void columnRenameCancelled(TableEditVia via);
  // The row order lock, reported as a refused move when set.
  std::optional<std::string> rowDragRefused();

  // Carries a snapshot through an old-to-new column map (negative: gone).
  static ViewSnapshot remapView(const ViewSnapshot& snapshot, const std::vector<int64_t>& columns);

  // --- What the host's interface did.
  void noticeAlertShown(NoticeAlert alert);
  void noticeAlertDismissed(NoticeAlert alert);
  void resizeColumn(int64_t column, double width);
  void contextMenuShown(ContextMenuArea area);
  void contextMenuChosen(ContextMenuItem item);
  // Once per gesture: a gesture ends a second after its last event.
  void gridScrolled(ScrollVia via);
  void dropRefused(DropRefusal reason);
  void errorAlertShown(const AppError& error, ErrorContext context);
  void errorAlertDismissed(const AppError& error, ErrorContext context);

 private:
  // The file rows under the selection's view rows; none when the range is
  // empty or starts below 0.
  std::optional<IndexSet> fileRows(const ClosedRange& viewRows);
  // The checks every selection-based edit makes first: the clamped range of
  // the selection's rows or columns, none when the edit does not go ahead.
  std::optional<std::pair<int64_t, int64_t>> tableEditRange(std::string_view op, bool rows);
  Task<bool> commitTableEdit(Edit edit, std::string op);
  void reportTableEdit(std::string_view event, int64_t count, TableEditVia via);
  // Half-open range of view rows.
  void selectRows(int64_t from, int64_t to);
  // File columns.
  void selectColumns(const std::vector<int64_t>& columns);

 public:
