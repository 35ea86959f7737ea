/*
 * Scans a column's cells in chunks to decide its type and turn them into numeric keys. With
 * several chunks, the first is tallied alone to guess the type, and the others write keys for that
 * guess while they are tallied. The merged tally settles the type and date order, and a last pass
 * keys the chunks whose keys are absent or don't fit the decision. Chunks share the key and
 * decimal arrays without locks, since each writes just the slice of its own rows. Both
 * whole-column scans run this as one task on the executor.
 */
#include "core/view/view_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/foundation/cancel_token.h"
#include "core/foundation/faulted_vector.h"

namespace tsr::ViewEngine {
namespace {

constexpr int64_t kChunkRows = 16384;
// The count restarts with each chunk of a key pass, and a chunk holds at most 16,384 rows, so a
// chunk polls for cancellation twice at most; one of 13,333 rows polls once, after 8,192.
constexpr int64_t kCancelInterval = 8192;

using detail::walkChunk;

// Runs one chunk inline, more through the bounded map.
template <class Body>
auto runChunks(const std::vector<Chunk>& list, Executor& executor, Body&& body) {
  using R = std::invoke_result_t<Body&, const Chunk&>;
  // A single chunk stays on the calling thread, which spares the hand-over to the executor.
  if (list.size() == 1) return std::vector<R>{body(list.front())};
  return mapChunks(list, body, executor);
}

// The key of a classified cell in a column of the type (decimals too when
// given, for a number column).
void keyCell(ColumnType type, DateOrder order, const CellClass& c, double& key, uint8_t* decimals) {
  // NaN stands for "no key yet": a cell that doesn't fit the type leaves it so, and the test after
  // the switch then picks the blank or the misfit key.
  double value = CellClass::kNaN;
  switch (type) {
    case ColumnType::number:
      if (c.number) value = c.key;
      // Capped before the narrowing cast: 300 decimals are stored as 255, where a bare cast would
      // wrap to 44. A cell that is no number writes 0, so its slot never keeps an old value.
      if (decimals) *decimals = c.number ? static_cast<uint8_t>(std::min<int64_t>(c.decimals, 255)) : 0;
      break;
    case ColumnType::date:
      if (c.date) value = c.dateKey;
      else if (c.dayMonthForm) value = order == DateOrder::dayMonth ? c.dayMonthKey : c.monthDayKey;
      break;
    case ColumnType::boolean:
      if (c.boolean) value = *c.boolean ? 1.0 : 0.0;
      break;
    case ColumnType::text:
    case ColumnType::empty:
      break;
  }
  // A number's key may be an infinity, never a NaN.
  if (std::isnan(value) && !(type == ColumnType::number && c.number)) {
    value = c.blank || c.missing ? blankKey() : misfitKey();
  }
  key = value;
}

// The date order of a column of this information.
std::optional<DateOrder> orderOf(const ColumnTypeInfo& info, std::optional<DateOrder> override,
                                 DateOrder localeOrder) {
  // An order the cells themselves decide outranks the user's, which counts only while the column
  // is ambiguous. Columns of other types have no order at all.
  if (info.type != ColumnType::date) return std::nullopt;
  if (info.decidedOrder) return info.decidedOrder;
  if (info.ambiguous && override) return override;
  return localeOrder;
}

// A chunk of the tally pass that also keys its rows as a column of the
// likely type, so that a column whose type was guessed right needs no second
// pass over those rows.
struct KeyedTally {
  TypeTally tally;
  bool keyedAll = false;     // every row of the chunk was keyed
  bool sawDayMonth = false;  // some key depended on the guessed date order
};

// Classifies each cell once and uses the result for both the key and the tally. `keys` and
// `decimals` already point at this chunk's slice, so slots count from chunk.lower and not from row
// 0.
KeyedTally keyedChunkTally(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                           bool fullScan, ColumnType type, DateOrder order, double* keys,
                           uint8_t* decimals) {
  KeyedTally part;
  int64_t scanned = 0;
  int64_t keyed = 0;
  walkChunk(table, lookup, chunk, [&](int64_t row, const uint8_t* bytes, int64_t count, bool windows1252) {
    const CellClass cell = classifyCell(bytes, count, windows1252);
    const size_t slot = static_cast<size_t>(row - chunk.lower);
    keyCell(type, order, cell, keys[slot], decimals ? decimals + slot : nullptr);
    part.sawDayMonth = part.sawDayMonth || cell.dayMonthForm;
    // Counted before the tally can end the walk, because this row's key is already written. An
    // early stop leaves the later slots unwritten and keyedAll false, which sends the chunk to the
    // last pass.
    ++keyed;
    return countCell(part.tally, scanned, cell, fullScan);
  });
  part.keyedAll = keyed == chunk.upper - chunk.lower;
  return part;
}

ColumnData scanColumn(const CSVTable& table, const Overlay::ColumnLookup& lookup, int64_t rows,
                      std::optional<DateOrder> override, std::optional<ColumnType> chosen,
                      DateOrder localeOrder, Executor& executor) {
  const std::vector<Chunk> list = chunks(rows);
  // For a column set to date, stopping early at text could miss a later cell that decides the day
  // and month order.
  const bool fullScan = chosen == ColumnType::date;
  ColumnData data;
  std::vector<TypeTally> parts;
  // Chunks whose keys the tally pass left right for the type finally decided.
  std::vector<char> done(list.size(), 0);
  // With one chunk there are no other rows to key on a guess, so it is tallied here and keyed at
  // the end. No rows give no chunks and an empty tally.
  if (list.size() <= 1) {
    parts = runChunks(list, executor, [&](const Chunk& c) { return chunkTally(table, lookup, c, fullScan); });
  } else {
    // The first chunk, on its own, guesses the type; the others key their
    // rows as that type while they tally them.
    parts.push_back(chunkTally(table, lookup, list.front(), fullScan));
    // A reference into `parts`, valid only until the next push_back may move the elements. The
    // whole tally below is therefore built from it before the keyed parts are appended.
    const TypeTally& first = parts.front();
    const ColumnTypeInfo firstInfo = chosen ? ColumnTypeInfo(first, *chosen)
                                            : ColumnTypeInfo(first.decidedType(), first.decidedOrder(),
                                                             first.isAmbiguous());
    const std::vector<Chunk> rest(list.begin() + 1, list.end());
    if (!usesKeys(firstInfo.type)) {
      for (const TypeTally& t : mapChunks(rest, [&](const Chunk& c) { return chunkTally(table, lookup, c, fullScan); },
                                          executor)) {
        parts.push_back(t);
      }
    } else {
      const ColumnType guess = firstInfo.type;
      // orderOf gives nothing for a number or boolean guess; the locale's order stands in, and the
      // comparison below falls back to the same value.
      const DateOrder guessOrder = orderOf(firstInfo, override, localeOrder).value_or(localeOrder);
      data.keys = faultedVector<double>(static_cast<size_t>(rows), executor);
      if (guess == ColumnType::number) data.decimals = faultedVector<uint8_t>(static_cast<size_t>(rows), executor);
      double* keys = data.keys.data();
      uint8_t* decimals = data.decimals.empty() ? nullptr : data.decimals.data();
      const auto keyedParts = mapChunks(
          rest,
          [&](const Chunk& c) {
            // Chunks carry row numbers of the whole column, so adding c.lower finds the slice even
            // though `rest` leaves out the first chunk.
            return keyedChunkTally(table, lookup, c, fullScan, guess, guessOrder, keys + c.lower,
                                   decimals ? decimals + c.lower : nullptr);
          },
          executor);
      // Known only once the whole column is tallied.
      auto decided = [&] {
        TypeTally whole = first;
        for (const KeyedTally& p : keyedParts) whole.merge(p.tally);
        const ColumnTypeInfo info = chosen ? ColumnTypeInfo(whole, *chosen)
                                           : ColumnTypeInfo(whole.decidedType(), whole.decidedOrder(),
                                                            whole.isAmbiguous());
        return std::make_pair(info.type, orderOf(info, override, localeOrder));
      }();
      for (size_t i = 0; i < keyedParts.size(); ++i) {
        const KeyedTally& p = keyedParts[i];
        parts.push_back(p.tally);
        // Slot i + 1, since keyedParts starts at the second chunk; done[0] stays 0. If the guess
        // was month first and a later cell decides day first, only chunks that saw a day-month
        // form are keyed again, and the others keep their keys.
        done[i + 1] = p.keyedAll && decided.first == guess &&
                      (!p.sawDayMonth || decided.second.value_or(localeOrder) == guessOrder);
      }
    }
  }

  for (const TypeTally& part : parts) data.tally.merge(part);
  const TypeTally& tally = data.tally;
  data.inferred = ColumnTypeInfo(tally.decidedType(), tally.decidedOrder(), tally.isAmbiguous());
  data.info = chosen ? ColumnTypeInfo(tally, *chosen) : data.inferred;
  const ColumnType type = data.info.type;
  data.order = orderOf(data.info, override, localeOrder);
  data.percent = type == ColumnType::number && tally.percent;
  // Also drops arrays that were filled for a guess the whole column did not bear out.
  if (!usesKeys(type) || rows < 1) {
    data.keys = {};
    data.decimals = {};
    return data;
  }

  // Every chunk writes its own slice of the final arrays.
  const auto n = static_cast<size_t>(rows);
  // Arrays of the right size must be kept, not allocated anew, because they hold the keys of the
  // chunks marked done.
  if (data.keys.size() != n) data.keys = faultedVector<double>(n, executor);
  if (type != ColumnType::number) data.decimals = {};
  else if (data.decimals.size() != n) data.decimals = faultedVector<uint8_t>(n, executor);
  // Fetched again here, since the lines above may have replaced the storage that the earlier
  // pointers referred to.
  double* keys = data.keys.data();
  uint8_t* decimals = data.decimals.empty() ? nullptr : data.decimals.data();
  // Never empty here, as the first chunk was only tallied. When the guess held for all the others,
  // it is the only one left and runs inline.
  std::vector<Chunk> todo;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!done[i]) todo.push_back(list[i]);
  }
  runChunks(todo, executor, [&](const Chunk& c) {
    return chunkKeys(table, lookup, c, type, data.order, localeOrder, keys + c.lower,
                     decimals ? decimals + c.lower : nullptr);
  });
  return data;
}

}  // namespace

int64_t parallelWidth() {
  static const int64_t width = std::max<int64_t>(usableProcessorCount() - 1, 1);
  return width;
}

std::vector<Chunk> chunks(int64_t count) {
  std::vector<Chunk> list;
  if (count < 1) return list;
  // ceil(n / 16384) without the overflow of n + 16383 near the top of the range.
  const int64_t k = count / kChunkRows + (count % kChunkRows != 0);
  list.reserve(static_cast<size_t>(k));
  // i * n / k in 128 bits, for the same reason.
  auto bound = [&](int64_t i) {
    // 40,000 rows give k = 3 and bounds 0, 13,333, 26,666 and 40,000. Each chunk ends where the
    // next begins, so no row is skipped or read twice.
    return static_cast<int64_t>(static_cast<__int128>(i) * count / k);
  };
  for (int64_t i = 0; i < k; ++i) list.push_back(Chunk{bound(i), bound(i + 1)});
  return list;
}

bool containsNonASCII(std::string_view text) {
  // The cast matters where char is signed: byte 0xC3 would be -61 there and fail the comparison.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

bool cellKey(ColumnType type, DateOrder order, const uint8_t* bytes, int64_t count, bool windows1252,
             double& key, uint8_t* decimals, int64_t& scanned) {
  keyCell(type, order, bytes ? CellClass(bytes, count, windows1252) : CellClass(), key, decimals);
  ++scanned;
  // The key is written and counted before this test, so a cancelled walk has still keyed the row
  // it stops at.
  return !(scanned % kCancelInterval == 0 && currentCancel().isCancelled());
}

std::vector<TypeTally> tallies(const CSVTable& table, int64_t columns) {
  // A negative column count is taken as zero, and then no row is read.
  std::vector<TypeTally> out(static_cast<size_t>(std::max<int64_t>(columns, 0)));
  if (!out.empty()) tallyRows(table, 0, table.rowCount(), out);
  return out;
}

TypeTally chunkTally(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                     bool fullScan) {
  TypeTally tally;
  int64_t scanned = 0;
  walkChunk(table, lookup, chunk, [&](int64_t, const uint8_t* bytes, int64_t count, bool windows1252) {
    return tallyCell(tally, scanned, bytes, count, windows1252, fullScan);
  });
  return tally;
}

int64_t chunkKeys(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                  ColumnType type, std::optional<DateOrder> order, DateOrder localeOrder, double* keys,
                  uint8_t* decimals) {
  // One order for the whole chunk; it affects only cells whose day and month could be read either
  // way.
  const DateOrder dates = order.value_or(localeOrder);
  int64_t scanned = 0;
  walkChunk(table, lookup, chunk, [&](int64_t row, const uint8_t* bytes, int64_t count, bool windows1252) {
    const size_t slot = static_cast<size_t>(row - chunk.lower);
    return cellKey(type, dates, bytes, count, windows1252, keys[slot], decimals ? decimals + slot : nullptr,
                   scanned);
  });
  return scanned;
}

Task<ColumnData> columnData(const CSVTable& table, const Overlay& overlay, int64_t column,
                            std::optional<DateOrder> override, std::optional<ColumnType> chosen,
                            DateOrder localeOrder, Executor& executor) {
  // The lookup and row count are taken from the overlay on the caller's thread, and the table is
  // captured by value, so the task needs neither argument to live on. The executor is held by
  // reference and must outlive the task.
  return spawn(executor, [table, lookup = overlay.columnLookup(column), rows = overlay.rowCount(table),
                          override, chosen, localeOrder, &executor] {
    return scanColumn(table, lookup, rows, override, chosen, localeOrder, executor);
  });
}

Task<std::shared_ptr<const ColumnData>> sharedColumnData(const CSVTable& table, const Overlay& overlay,
                                                         int64_t column, std::optional<DateOrder> override,
                                                         std::optional<ColumnType> chosen, DateOrder localeOrder,
                                                         Executor& executor) {
  return spawn(executor, [table, lookup = overlay.columnLookup(column), rows = overlay.rowCount(table),
                          override, chosen, localeOrder, &executor] {
    return ColumnData::shared(scanColumn(table, lookup, rows, override, chosen, localeOrder, executor));
  });
}

}  // namespace tsr::ViewEngine
