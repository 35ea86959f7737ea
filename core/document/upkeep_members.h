// The members of DocumentModel that order the values of a filter chip and
// read cells by view position (view_cells.cpp), give number columns their
// kind and shown text (document_number_kinds.cpp), sum the selection
// (selection_summary.cpp) and keep the view's data, row list and column
// layout in step with edits (view_upkeep.cpp). Included once, inside
// DocumentModel's class body; not a header of its own.

 public:
  // --- Filter values and view cells.
  // A value of a values filter with its order key; no key (a NaN counts as
  // none) sorts after every key.
  struct KeyedValue {
    std::string text;
    std::optional<double> key;
  };
  // The key of a text in a column of the type: a number's value, a date's
  // key (a day/month date that fits both readings under `order`), 1 or 0
  // for a yes or no word; none for text and empty columns.
  static std::optional<double> filterKey(std::string_view text, ColumnType type, DateOrder order);
  // Keyed values first by key, then the rest; ties and the rest in the
  // collation's case-insensitive order; a stable sort.
  static std::vector<std::string> chipOrder(std::vector<KeyedValue> values,
                                            const TextCollation& collation);
  // The cell at a view position as the overlay shows it; "" outside the view.
  std::string viewCell(int64_t row, int64_t column);
  // Whether the overlay holds a value there; false outside the view.
  bool viewCellEdited(int64_t row, int64_t column);
  // The file row and document column under a view position; none outside
  // the view.
  std::optional<std::pair<int64_t, int64_t>> viewCellPosition(int64_t row, int64_t column);

  // --- Number kinds; columns are document columns.
  // The widest integer and fraction parts of a scientific column's numbers.
  struct NumberAlignment {
    int64_t integerWidth = 0;
    int64_t fractionWidth = 0;
    bool operator==(const NumberAlignment&) const = default;
  };
  // asWritten outside the columns or without a detected kind.
  NumberKind detectedNumberKind(int64_t column);
  // The kind in force: asWritten for a column that is not a number column,
  // whatever was picked; else the pick, else the detected kind.
  NumberKind numberKind(int64_t column);
  // The user's pick from the type badge menu, an undoable view step;
  // refused while loading and for a column that is not a number column.
  Task<void> setNumberKind(NumberKind kind, int64_t column);
  // The text a grid cell shows at a view position: money, price and count
  // cells formatted in the document's locale, others as stored.
  std::string displayCell(int64_t row, int64_t column);
  // The stored text of the one selected cell when it shows otherwise.
  std::optional<std::string> selectedCellRawText();
  // The raw value of the kind in force; none for asWritten.
  std::optional<std::string> numberKindLabel(int64_t column);
  // For a scientific column: from its data when loaded, else its sample.
  std::optional<NumberAlignment> numberAlignment(int64_t column);
  void numberKindMenuShown(int64_t column);
  void numberKindMenuDismissed(int64_t column);

  // --- Selection summary.
  // The status text of the selection: its summary, "Summing …", or none.
  const std::optional<std::string>& statusSelection() const { return book_.selectionText; }
  // The summary once no summary task is pending, newer ones included.
  Task<std::optional<SelectionSummary>> selectionSummary();
  // Keeps the raw text of a single selected cell and tells the host when it
  // or the selection text changed since `previous`.
  void settleSelectionText(const std::optional<std::string>& previous);
  // Whether the book holds data for every one of the columns.
  bool allHaveColumnData(const std::vector<int64_t>& columns) const;

  // --- View upkeep after edits.
  // A per-column map carried through an old-to-new column map: entries whose
  // key lies in 0 ..< map length and whose column survives (map[k] >= 0).
  // A map handed over (moved) keeps its nodes: nothing is allocated.
  template <typename Value>
  static std::map<int64_t, Value> remapKeys(std::map<int64_t, Value> entries,
                                            const std::vector<int64_t>& through) {
    std::map<int64_t, Value> result;
    const auto length = static_cast<int64_t>(through.size());
    while (!entries.empty()) {
      auto node = entries.extract(entries.begin());
      const int64_t key = node.key();
      if (key < 0 || key >= length) continue;
      const int64_t to = through[static_cast<size_t>(key)];
      if (to < 0) continue;
      node.key() = to;
      // Inserts and deletes keep the order, so the end is the right place.
      result.insert(result.end(), std::move(node));
    }
    return result;
  }
  // Widths and alignments after a column edit: widths carried to their new
  // positions, those of gone columns kept by base column for a restore, new
  // columns from a kept width or their title.
  void remapColumnLayout(const std::vector<int64_t>& through, const Overlay& oldOverlay);

 private:
  // Widths from the carried slots, else the width kept for the column's key
  // (below 0: none), else the title's; alignments worked out again.
  void layColumnsOut(const std::vector<std::optional<double>>& slots,
                     const std::vector<int64_t>& keptKeys);
  // The cached view state, built when missing; good until the next change.
  const ViewState& currentView();
  static Task<void> runSelectionSummary(std::weak_ptr<DocumentModel> weak,
                                        std::vector<int64_t> columns, int64_t serial,
                                        RowList rows, int64_t lower, int64_t upper);
  static Task<void> loadNumberKindLabels(std::weak_ptr<DocumentModel> weak,
                                         std::optional<Task<void>> previous,
                                         std::vector<int64_t> columns);

 public:
