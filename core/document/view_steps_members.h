// The members of DocumentModel that apply sort, filter and hide steps
// (view_steps.cpp), save the view per file (view_saving.cpp), hold the
// column type and alignment settings (column_settings.cpp) and the date
// order of a column (date_order.cpp). Included once, inside DocumentModel's
// class body; not a header of its own.

 public:
  // --- View steps. Each undoable step records the book's undo snapshot,
  // then installs; a refusal changes nothing but the status and telemetry.
  // Adds a sort, filter or hide step; completes when its view job (if any)
  // has finished.
  Task<void> apply(ViewStep step, ViewSource source);
  // Completes once no view job is pending, newer ones started meanwhile
  // included.
  Task<void> viewSettled();

  // --- Saving the view.
  // Writes the view's record, or removes it when nothing is left: at once,
  // or on the I/O lane when asked or while an earlier write waits there, so
  // that the file ends as the last save left it.
  void saveView(bool onIOLane = false);
  // The view side's part of closing: a pending save is written at once,
  // the view side's tasks cancelled.
  void closeView();
  // The record saveView writes under this id and bookmark.
  SavedView savedViewRecord(std::string id, std::optional<std::vector<uint8_t>> bookmark) const;

 private:
  // A write saveView queued: a record that did not land gives up its id, as
  // a failed write at once does.
  static Task<void> writeViewOnLane(std::weak_ptr<DocumentModel> weak, MainActor& main,
                                    std::shared_ptr<ViewStore> views, SavedView record,
                                    std::optional<std::filesystem::path> folder);

 public:

  // --- Column type and alignment settings; columns are document columns.
  // For date, also waits for the columns' full data.
  Task<void> setColumnType(ColumnTypeSetting setting, std::vector<int64_t> columns,
                           ColumnSettingVia via);
  Task<void> setColumnAlign(ColumnAlignSetting setting, std::vector<int64_t> columns,
                            ColumnSettingVia via);
  // The columns inside the document, in the given order, each once.
  std::vector<int64_t> settingColumns(const std::vector<int64_t>& columns) const;

  // --- Date order of a column (its order: dateOrder).
  // The switch notice of an ambiguous date column.
  std::optional<std::string> dateOrderNotice(int64_t column) const;
  // Every column with a notice, ascending.
  std::vector<int64_t> dateOrderColumns() const;
  // Reads an ambiguous date column in the other order, as an undoable step.
  Task<void> switchDateOrder(int64_t column);
