#pragma once

// The view engine's frame and its column scans. The engine is stateless: a
// pass takes values (a table, an overlay's column lookup), cuts the rows into
// chunks, runs the chunks with a bounded width and joins their results in
// chunk order, so its output never depends on scheduling or on the number of
// processors.
//
// A cell visitor is called as visitor(row, bytes, count) and returns whether
// the walk goes on; bytes is null for a missing field (an inserted row or
// column without an edit, a row past the data rows, a short record). Raw
// fields are in the table's encoding; edited texts are always UTF-8.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/csv/column_scan.h"
#include "core/csv/csv_table.h"
#include "core/csv/field_walk.h"
#include "core/drafts/axis.h"
#include "core/drafts/overlay.h"
#include "core/foundation/faulted_vector.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/column_data.h"

namespace tsr::ViewEngine {

// Rows lower ..< upper.
struct Chunk {
  int64_t lower = 0;
  int64_t upper = 0;
  bool operator==(const Chunk&) const = default;
};

using Edits = std::map<int64_t, std::string>;

// The most chunk bodies one pass runs at once: max(usable processors - 1, 1),
// read once per process, so one processor stays free for the main thread.
int64_t parallelWidth();

// n rows cut into ceil(n / 16384) contiguous chunks whose sizes differ by at
// most one; none for n < 1. Depends on the row count alone.
std::vector<Chunk> chunks(int64_t count);

// body(chunk) for every chunk, results in chunk order whatever order the
// bodies finish in. Chunks start in order and at most parallelWidth() bodies
// run at once, the caller working through chunks beside the executor's
// threads (so a busy or manual executor cannot deadlock it).
template <class Body>
auto mapChunks(const std::vector<Chunk>& list, Body&& body, Executor& executor = ThreadPool::shared())
    -> std::vector<std::invoke_result_t<Body&, const Chunk&>> {
  return parallelMap(
      static_cast<int64_t>(list.size()),
      [&](int64_t i) { return body(list[static_cast<size_t>(i)]); }, executor, parallelWidth());
}

// The rows body(chunk) keeps of each chunk of positions 0 ..< count, joined
// in chunk order: one chunk on the calling thread, more through mapChunks. A
// chunk that starts once the current task is cancelled keeps nothing, so a
// cancelled pass ends soon with an incomplete list its caller drops.
template <class Body>
std::vector<uint32_t> keptRows(int64_t count, Body&& body, Executor& executor = ThreadPool::shared()) {
  const std::vector<Chunk> list = chunks(count);
  auto guarded = [&](const Chunk& chunk) {
    if (currentCancel().isCancelled()) return std::vector<uint32_t>();
    return std::vector<uint32_t>(body(chunk));
  };
  std::vector<std::vector<uint32_t>> parts;
  if (list.size() == 1) parts.push_back(guarded(list.front()));
  else parts = mapChunks(list, guarded, executor);
  if (parts.size() == 1) return std::move(parts.front());
  return joinedLists<uint32_t>(parts, [](std::vector<uint32_t>& part) -> std::vector<uint32_t>& { return part; },
                               executor);
}

// One cell: the edited text when the edits hold the row, else the bytes given.
template <class Visitor>
bool visitCell(int64_t row, const uint8_t* bytes, int64_t count, const Edits& edits, Visitor&& visitor) {
  if (!edits.empty()) {
    if (auto it = edits.find(row); it != edits.end()) {
      return visitor(row, reinterpret_cast<const uint8_t*>(it->second.data()),
                     static_cast<int64_t>(it->second.size()));
    }
  }
  return visitor(row, bytes, count);
}

namespace detail {

inline const uint8_t* textBytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The one cell walk over a range of view rows: visit(row, bytes, count,
// edited). Edits are met in step with the ascending rows, and a row axis is
// walked by its runs.
template <class Visit>
void walkCells(const CSVTable& table, const Edits& edits, std::optional<int64_t> baseColumn,
               const std::optional<Axis>& sources, Chunk range, Visit&& visit) {
  auto edit = edits.lower_bound(range.lower);
  bool goOn = true;
  // The cell at view row v, reading base row `base` (negative: none).
  FieldWalk walk(table);
  auto cell = [&](int64_t v, int64_t base) {
    while (edit != edits.end() && edit->first < v) ++edit;
    if (edit != edits.end() && edit->first == v) {
      goOn = visit(v, textBytes(edit->second), static_cast<int64_t>(edit->second.size()), true);
    } else if (base < 0 || !baseColumn) {
      goOn = visit(v, nullptr, int64_t{0}, false);
    } else {
      const FieldBytes f = walk.field(base, *baseColumn);
      goOn = visit(v, f.bytes, f.count, false);
    }
  };
  if (!sources) {
    for (int64_t v = range.lower; v < range.upper && goOn; ++v) cell(v, v);
    return;
  }
  sources->forEachPiece(range.lower, range.upper - 1, [&](int64_t at, int64_t length, int64_t source, int64_t) {
    for (int64_t k = 0; k < length && goOn; ++k) cell(at + k, source < 0 ? -1 : source + k);
  });
  // View rows past the axis read no base row.
  for (int64_t v = std::max(range.lower, sources->count()); v < range.upper && goOn; ++v) cell(v, -1);
}

// The walk over a list of view rows: visit(row, bytes, count, edited).
template <class Rows, class Visit>
void walkRows(const CSVTable& table, const Edits& edits, std::optional<int64_t> baseColumn,
              const std::optional<Axis>& sources, const Rows& rows, Visit&& visit) {
  FieldWalk walk(table);
  for (const auto r : rows) {
    const int64_t v = static_cast<int64_t>(r);
    if (!edits.empty()) {
      if (auto it = edits.find(v); it != edits.end()) {
        if (!visit(v, textBytes(it->second), static_cast<int64_t>(it->second.size()), true)) return;
        continue;
      }
    }
    int64_t base = v;
    if (sources) base = v < sources->count() ? sources->source(v) : -1;
    FieldBytes f;
    if (baseColumn && base >= 0) f = walk.field(base, *baseColumn);
    if (!visit(v, f.bytes, f.count, false)) return;
  }
}

// The walk of a chunk of a column with the windows-1252 rule:
// step(row, bytes, count, windows1252), a raw field of a windows-1252 table
// read as such, an edited text as UTF-8.
template <class Step>
void walkChunk(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk, Step&& step) {
  const bool windows1252 = table.dialect().encoding == Dialect::Encoding::windows1252;
  walkCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, chunk,
            [&](int64_t row, const uint8_t* bytes, int64_t count, bool edited) {
              return step(row, bytes, count, windows1252 && !edited);
            });
}

}  // namespace detail

// The cells of one column over view rows lower ..< upper, in order: the edited
// text where the edits hold the row, else the field of the base row that the
// sources show there (the same row without sources), else missing.
template <class Visitor>
void visitCells(const CSVTable& table, const Edits& edits, std::optional<int64_t> baseColumn,
                const std::optional<Axis>& sources, Chunk range, Visitor&& visitor) {
  detail::walkCells(table, edits, baseColumn, sources, range,
                    [&](int64_t row, const uint8_t* bytes, int64_t count, bool) {
                      return visitor(row, bytes, count);
                    });
}

// The same over a list of view rows, in list order.
template <class Rows, class Visitor>
void visitCells(const CSVTable& table, const Edits& edits, std::optional<int64_t> baseColumn,
                const std::optional<Axis>& sources, const Rows& rows, Visitor&& visitor) {
  detail::walkRows(table, edits, baseColumn, sources, rows,
                   [&](int64_t row, const uint8_t* bytes, int64_t count, bool) {
                     return visitor(row, bytes, count);
                   });
}

// Whether the text holds a byte of 0x80 or above.
bool containsNonASCII(std::string_view text);

// --- Column data, type tallies and cell keys

constexpr double blankKey() { return ColumnData::blankKey(); }
constexpr double misfitKey() { return ColumnData::misfitKey(); }

// The tally step of one cell, shared with the csv room's scans.
using tsr::tallyCell;

// The key step of one cell: writes its key (and, for a number column, its
// decimals capped at 255) into the given slots, counts it, and returns false
// when the count reaches a multiple of 8,192 and the current task is cancelled.
bool cellKey(ColumnType type, DateOrder order, const uint8_t* bytes, int64_t count, bool windows1252,
             double& key, uint8_t* decimals, int64_t& scanned);

// The tallies of columns [0, columns) of the table as stored (no edits), one
// pass over each record; synchronous, on the caller's thread.
std::vector<TypeTally> tallies(const CSVTable& table, int64_t columns);

// The tally of one chunk of a column under its lookup; fullScan: no text stop.
TypeTally chunkTally(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                     bool fullScan);

// The keys of one chunk, written to keys[0 ..< size] and, for a number
// column, decimals[0 ..< size]; returns how many rows were keyed (fewer when
// cancelled). `order` absent means the locale's order.
int64_t chunkKeys(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                  ColumnType type, std::optional<DateOrder> order, DateOrder localeOrder, double* keys,
                  uint8_t* decimals);

// The whole column `column` (a position the overlay shows) scanned off the
// caller's thread on the executor: its types, date order, keys and decimals.
// `override` is the user's date order, `chosen` the user's type. A cancelled
// scan gives an incomplete result that must be dropped.
Task<ColumnData> columnData(const CSVTable& table, const Overlay& overlay, int64_t column,
                            std::optional<DateOrder> override, std::optional<ColumnType> chosen,
                            DateOrder localeOrder, Executor& executor = ThreadPool::shared());

// The same scan, made shared where it is made: a task's value is copied to
// each reader, and a column's keys run to tens of megabytes.
Task<std::shared_ptr<const ColumnData>> sharedColumnData(const CSVTable& table, const Overlay& overlay,
                                                         int64_t column, std::optional<DateOrder> override,
                                                         std::optional<ColumnType> chosen, DateOrder localeOrder,
                                                         Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
