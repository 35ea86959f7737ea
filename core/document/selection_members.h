// The members of DocumentModel that size a selection and write the text of
// copied cells (clipboard_text.cpp). Included once, inside DocumentModel's
// class body; not a header of its own.

 public:
  // The selected cells the view shows: each axis clipped to 0 and to the
  // view's count; INT64_MAX when the product does not fit.
  static int64_t cellCount(const GridSelection& of, const ViewState& in);
  // "1 cell", else the count with the document locale's grouping and " cells".
  std::string cellCountText(int64_t count) const;
  // The tab-separated text of view rows and columns, clipped to what the view
  // shows (empty when nothing is left): stored texts, edited ones first; a
  // value holding a tab, a line break or a quote is quoted with its quotes
  // doubled. The lists are the view's; absent, every row or column in order.
  // A function of values only, for background work.
  static std::string clipboardText(ClosedRange rows, ClosedRange columns, const CSVTable& table,
                                   const Overlay& overlay, const RowList& shownRows,
                                   const std::optional<std::vector<int64_t>>& shownColumns);
  // The column's letter name then the row number from 1: A1, AB10. Negative
  // positions count as 0.
  static std::string cellReference(int64_t row, int64_t column);
  // Orders indexes (each in 0 ..< keys.size()) by keys[index], ascending;
  // equal keys keep their order, so the result depends only on the input.
  static void sortIndexes(std::vector<int64_t>& indexes, const std::vector<int64_t>& keys);
