#pragma once

// The different texts of one column of a query table, counted for the query
// bar's value completion, and the key under which a count is kept.
//
// Unlike the view's distinct values, a count keeps the rows' own order: each
// value stands where it first occurs, spelled as that first cell spells it.
// Blank cells (empty, or only White_Space characters) never count; texts
// with one NFC form are one value; case and other spaces tell texts apart.
// A column with more different values than the limit gets no list at all,
// and counting stops at the value past the limit, so a column of mostly
// unique texts costs only the rows it takes to meet that many.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/thread_pool.h"
#include "core/query/query_table.h"

namespace tsr {

class DocumentModel;

struct ValueCount {
  std::string text;  // as the first cell that holds it shows it
  int64_t count = 0;
  bool operator==(const ValueCount&) const = default;
};

struct ValueCounts {
  // In first-seen order; none when the column holds more values than the
  // limit.
  std::optional<std::vector<ValueCount>> values;
  bool operator==(const ValueCounts&) const = default;
};

// The data a count was taken of. The document is named by its serial, never
// its address: a freed result document's address comes back for the next
// one. The generation tells a re-read file apart from the data before it,
// since a re-read starts the journal at 0 again, often with as many rows.
struct ValueCountKey {
  uint64_t serial = 0;  // DocumentModel::serial()
  int64_t generation = 0;
  int64_t column = 0;
  int64_t journal = 0;
  int64_t rows = 0;

  // The key of a column of the document's data as it stands now: the rows
  // as its overlay shows them. Main actor only.
  static ValueCountKey of(const DocumentModel& source, int64_t column);
  bool operator==(const ValueCountKey&) const = default;
};

// The values of `column` (an index into the table's columns) over every row
// of the table, or none past `limit` values. The rows go in chunks through
// the executor, the calling thread working beside it; the result does not
// depend on how the chunks are cut or scheduled. A column outside the table
// holds no values. Polls no cancellation: a count always runs to its end.
std::optional<std::vector<ValueCount>> countValues(const QueryTable& table, int64_t column, int64_t limit,
                                                   Executor& executor = ThreadPool::shared());

// The same with chunks of `chunkRows` rows (at least 1) instead of the
// view engine's cut.
std::optional<std::vector<ValueCount>> countValues(const QueryTable& table, int64_t column, int64_t limit,
                                                   int64_t chunkRows, Executor& executor);

}  // namespace tsr

template <>
struct std::hash<tsr::ValueCountKey> {
  size_t operator()(const tsr::ValueCountKey& key) const noexcept;
};
