// The members of DocumentModel that act on chips (chip_actions.cpp), take the
// column menu's and the filter editor's events (column_menu_events.cpp), run
// the sort icon (sort_icon.cpp), choose the header row (header_row.cpp) and
// restore a saved view (view_restore.cpp). Included once, inside
// DocumentModel's class body; not a header of its own.
//
// Columns here are document columns (before hiding), as the steps key them;
// rows of the header-row choice are view rows. Every waiting operation reads
// the chips before its first suspension and keeps the document alive until
// the view job it started has ended.

 public:
  // --- Chips. An index counts the view's chips; one outside them, or a
  // closed document, does nothing.
  // Removes the chip's step as one undo step.
  Task<void> removeChip(int64_t index);
  // A sort chip flips, a hide chip shows its column again, a filter chip
  // answers its filter for the editor and changes nothing.
  Task<ChipAction> chipClicked(int64_t index);
  // Runs the view again over unchanged steps (after edits made it stale), as
  // one undo step.
  Task<void> reapply();

  // --- The column menu and the filter editor: telemetry only, except the
  // editor's result.
  void columnMenuShown(ColumnMenuVia via, int64_t column);
  void columnMenuChosen(ColumnMenuItem item);
  void columnMenuChosen(ColumnEditItem item);
  void filterEditorShown(FilterEditorMode mode);
  void filterEditorModeSwitched(FilterEditorMode mode);
  void filterEditorValueToggled(bool on);
  void filterEditorSearched();
  void filterEditorComparisonChosen(Comparison comparison);
  void filterEditorCancelled(FilterEditorMode mode);
  // Edits the filter chip in place when `chip` is one, else adds the filter
  // as a new step from the column menu.
  Task<void> filterEditorApplied(Filter filter, std::optional<int64_t> chip);

  // --- The sort icon of a column header.
  SortIconState sortIcon(int64_t column) const;
  // Cycles none → ascending → descending → none.
  Task<void> sortIconClicked(int64_t column);

  // --- The header-row choice.
  // Title lines in force: min(titles, records).
  int64_t titleLineCount() const;
  // The title lines' non-empty fields joined with " · ", about 1,000 bytes
  // at most; the empty text when none is left of an overridden layout, none
  // otherwise.
  std::optional<std::string> titleStripText() const;
  // The layout in force differs from the detected one.
  bool headerRowOverridden() const;
  // Why the view row cannot become the header row; nothing while loading.
  std::optional<std::string> headerRowLock(int64_t viewRow) const;
  bool headerRowAllowed(int64_t viewRow) const;
  std::optional<std::string> headerResetLock() const;
  std::optional<HeaderRowRefusal> headerRowRefusal(int64_t viewRow) const;
  Task<void> useAsHeaderRow(int64_t viewRow, HeaderRowVia via);
  // Back to the detected layout.
  Task<void> resetHeaderRow();
  // Lays the table out with this layout (when it is another) and records the
  // choice as one undo step; false, changing nothing, when it cannot.
  bool changeHeaderLayout(int64_t titles, bool hasHeader);

  // --- Restoring a saved view. A map of a saved view (column number in
  // decimal text → raw value) as typed settings: keys that are no column of
  // the document, unknown raw values and the left-out value dropped.
  std::map<int64_t, ColumnTypeSetting> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      ColumnTypeSetting skipping) const;
  std::map<int64_t, ColumnAlignSetting> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      ColumnAlignSetting skipping) const;
  std::map<int64_t, NumberKind> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      std::optional<NumberKind> skipping) const;

  // The end of every undoable step change of the view side: pushes the undo
  // entry under op with the book's snapshot from before, then installs the
  // new steps with the book's settings, no row list and nothing stale.
  // Answers the view job the install started, if any.
  std::optional<Task<void>> recordSteps(std::string op, std::vector<ViewStep> steps,
                                        std::optional<ViewReport> report, bool force);
