// The members of DocumentModel for a column's distinct values
// (distinct_values.cpp) and the documents of result tabs
// (result_document.cpp). Included once, inside DocumentModel's class body;
// not a header of its own.

 public:
  // The column's texts as shown, edits applied, with their row counts, most
  // rows first, at most `limit`; counted off the main thread over copies of
  // the table and overlay, so the answer describes the document as it was at
  // the call. Empty at once for a column outside the document. Cancelling
  // the caller cancels the count.
  Task<std::vector<DistinctValue>> distinctValues(int64_t column, int64_t limit);

  // The document of a stored result tab, untitled, in loading until load()
  // reads its draft's base.csv. Takes the parent's services, never the
  // parent itself (the parent's tabs own this document).
  static std::shared_ptr<DocumentModel> make(const Draft& resultDraft, DraftStore store,
                                             const DocumentModel& parent, std::string name);
  // The document of a result just computed: `table` fully indexed; indexed,
  // with the draft, its column choices and its view written when it returns.
  static std::shared_ptr<DocumentModel> result(CSVTable table, const Draft& draft,
                                               DraftStore store, const DocumentModel& parent,
                                               std::string name, const ResultColumns& columns);
