#include "core/query/query_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <tuple>
#include <memory>
#include <numeric>
#include <utility>

#include "core/foundation/app_error.h"
#include "core/view/key_sort.h"
#include "core/view/text_order.h"
#include "core/view/text_part.h"
#include "core/view/view_engine.h"

namespace tsr::QueryEngine {
namespace {

bool cancelled() { return currentCancel().isCancelled(); }

bool strictlyAscending(const std::vector<uint32_t>& rows) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1] >= rows[i]) return false;
  }
  return true;
}

SortedColumn everyRowBlank(int64_t rowCount) {
  SortedColumn column;
  column.blanks.resize(static_cast<size_t>(rowCount));
  std::iota(column.blanks.begin(), column.blanks.end(), uint32_t{0});
  return column;
}

// A row's place in a one-key order: words compared first (smaller first),
// then the tie.
struct Placed {
  std::array<uint64_t, 3> words{};
  uint32_t tie = 0;
  uint32_t row = 0;
  bool operator<(const Placed& other) const {
    return std::tie(words, tie) < std::tie(other.words, other.tie);
  }
};

bool wordsBefore(const Placed& a, const Placed& b) { return a.words < b.words; }

// Keeps the `count` first entries of the list, in no order. `exact`: entries
// never compare equal, so the cut is exact; otherwise every entry whose
// words equal the last kept one's stays too, as its place is not known yet.
void keepFirst(std::vector<Placed>& list, size_t count, bool exact) {
  if (list.size() <= count) return;
  if (count == 0) {
    list.clear();
    return;
  }
  const auto cut = list.begin() + static_cast<std::ptrdiff_t>(count - 1);
  if (exact) {
    std::nth_element(list.begin(), cut, list.end());
    list.resize(count);
    return;
  }
  std::nth_element(list.begin(), cut, list.end(), wordsBefore);
  const std::array<uint64_t, 3> last = cut->words;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Placed& p) { return last < p.words; }), list.end());
}

// The rows at positions [lower, upper) of the list (every row when null).
std::vector<uint32_t> rowsAt(const RowList& rows, const ViewEngine::Chunk& chunk) {
  if (rows) return {rows->begin() + chunk.lower, rows->begin() + chunk.upper};
  std::vector<uint32_t> out(static_cast<size_t>(chunk.upper - chunk.lower));
  std::iota(out.begin(), out.end(), static_cast<uint32_t>(chunk.lower));
  return out;
}

// The first count rows of a key column: (class, key bits) placed exactly,
// ties by position as the stable sort keeps them.
std::vector<uint32_t> firstKeyed(const RowList& rows, const ColumnData& data, bool ascending, size_t count,
                                 int64_t n, Executor& executor) {
  const int64_t m = rows ? static_cast<int64_t>(rows->size()) : n;
  const auto parts = ViewEngine::mapChunks(
      ViewEngine::chunks(m),
      [&](const ViewEngine::Chunk& chunk) {
        std::vector<Placed> kept;
        kept.reserve(static_cast<size_t>(chunk.upper - chunk.lower));
        for (int64_t i = chunk.lower; i < chunk.upper; ++i) {
          const uint32_t row = rows ? (*rows)[static_cast<size_t>(i)] : static_cast<uint32_t>(i);
          if (row >= n) continue;  // beyond the column's rows, as the full order drops them
          const double key = row < data.keys.size() ? data.keys[row] : ColumnData::blankKey();
          Placed p;
          p.tie = static_cast<uint32_t>(i);
          p.row = row;
          if (!std::isnan(key)) {
            const uint64_t bits = ViewEngine::sortBits(key);
            p.words[1] = ascending ? bits : ~bits;
          } else {
            p.words[0] = ColumnData::isMisfitKey(key) ? 1 : 2;
          }
          kept.push_back(p);
        }
        keepFirst(kept, count, true);
        return kept;
      },
      executor);
  std::vector<Placed> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  keepFirst(all, count, true);
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> out;
  out.reserve(all.size());
  for (const Placed& p : all) out.push_back(p.row);
  return out;
}

// The first count rows of a text column. A row's first 24 key bytes place
// it before every row whose bytes are greater, so rows past the count-th
// row's bytes drop out; rows without a key and rows tied on those bytes
// stay, and what stays is ordered as the full order does: ties by row over
// rows in file order, else by their places in the list, as the stable sort
// of ranks keeps them.
std::vector<uint32_t> firstTexts(const RowList& rows, const QuerySnapshot& snapshot, int64_t column,
                                 bool ascending, size_t count, int64_t n, const TextCollation& collation,
                                 Executor& executor) {
  const Overlay::ColumnLookup lookup = snapshot.overlay.columnLookup(column);
  struct Part {
    std::vector<Placed> keyed;
    std::vector<uint32_t> foreign;
    std::vector<uint32_t> blanks;  // the first count of them
  };
  const int64_t m = rows ? static_cast<int64_t>(rows->size()) : n;
  const bool fileOrder = !rows || strictlyAscending(*rows);
  auto parts = ViewEngine::mapChunks(
      ViewEngine::chunks(m),
      [&](const ViewEngine::Chunk& chunk) {
        std::vector<uint32_t> listed = rowsAt(rows, chunk);
        listed.erase(std::remove_if(listed.begin(), listed.end(), [&](uint32_t row) { return row >= n; }),
                     listed.end());
        // A text part takes its rows ascending; the list's order still
        // picks the first blanks.
        std::vector<uint32_t> inListOrder;
        if (!fileOrder) {
          inListOrder = listed;
          std::sort(listed.begin(), listed.end());
        }
        const ViewEngine::TextPart text = ViewEngine::textPart(snapshot.table, lookup, listed, collation);
        Part part;
        for (size_t j = 0; j < text.rows.size(); ++j) {
          if (text.foreignAt[j]) {
            part.foreign.push_back(text.rows[j]);
            continue;
          }
          Placed p;
          p.row = text.rows[j];
          for (size_t w = 0; w < 3; ++w) p.words[w] = ascending ? text.words[w][j] : ~text.words[w][j];
          part.keyed.push_back(p);
        }
        keepFirst(part.keyed, count, false);
        if (fileOrder) {
          part.blanks.assign(text.blanks.begin(), text.blanks.begin() + static_cast<std::ptrdiff_t>(
                                                                            std::min(count, text.blanks.size())));
        } else {
          for (const uint32_t row : inListOrder) {
            if (part.blanks.size() == count) break;
            if (std::binary_search(text.blanks.begin(), text.blanks.end(), row)) part.blanks.push_back(row);
          }
        }
        return part;
      },
      executor);
  std::vector<Placed> keyed;
  std::vector<uint32_t> candidates, blanks;
  for (Part& part : parts) {
    keyed.insert(keyed.end(), part.keyed.begin(), part.keyed.end());
    candidates.insert(candidates.end(), part.foreign.begin(), part.foreign.end());
    blanks.insert(blanks.end(), part.blanks.begin(), part.blanks.end());
  }
  keepFirst(keyed, count, false);
  for (const Placed& p : keyed) candidates.push_back(p.row);
  std::sort(candidates.begin(), candidates.end());
  const ViewEngine::CellText cellText = [&](uint32_t row) {
    return snapshot.table.cell(row, column, snapshot.overlay);
  };
  const SortedColumn ordered = ViewEngine::orderText(ViewEngine::textPart(snapshot.table, lookup, candidates, collation),
                                                     cellText, collation, executor);
  std::vector<uint32_t> out;
  if (fileOrder) {
    out = ViewEngine::rows(ordered, ascending);
  } else {
    // Only the candidates have a rank below every other row's.
    const std::vector<uint32_t> rank = ranks(ordered, ascending, n);
    const auto groups = std::count(ordered.startsGroup.begin(), ordered.startsGroup.end(), true);
    const auto unplaced = static_cast<uint32_t>(groups + 1);
    std::vector<std::pair<uint64_t, uint32_t>> placed;  // (rank, place in the list), row
    for (size_t i = 0; i < rows->size(); ++i) {
      const uint32_t row = (*rows)[i];
      if (row < n && rank[row] < unplaced) placed.emplace_back((uint64_t{rank[row]} << 32) | i, row);
    }
    std::sort(placed.begin(), placed.end());
    for (const auto& entry : placed) out.push_back(entry.second);
  }
  out.insert(out.end(), blanks.begin(), blanks.end());
  if (out.size() > count) out.resize(count);
  return out;
}

}  // namespace

std::vector<uint32_t> ranks(const SortedColumn& column, bool ascending, int64_t rowCount) {
  const size_t n = static_cast<size_t>(std::max<int64_t>(rowCount, 0));
  const auto groups = static_cast<int64_t>(std::count(column.startsGroup.begin(), column.startsGroup.end(), true));
  std::vector<uint32_t> rank(n, static_cast<uint32_t>(groups + 1));
  int64_t j = -1;
  const size_t entries = std::min(column.order.size(), column.startsGroup.size());
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t row = column.order[i];
    if (row >= n) continue;
    if (column.startsGroup[i] || j == -1) ++j;
    rank[row] = static_cast<uint32_t>(ascending ? j : std::max<int64_t>(groups - 1 - j, 0));
  }
  for (const uint32_t row : column.misfits) {
    if (row < n) rank[row] = static_cast<uint32_t>(groups);
  }
  return rank;
}

Task<RowList> sortRows(RowList rows, std::vector<SortKey> keys, QuerySnapshot& snapshot, TextCollation collation,
                       Executor& executor) {
  co_await resumeOn(executor);
  const int64_t n = snapshot.overlay.rowCount(snapshot.table);
  if (n >= QuerySnapshot::kRowLimit) throw AppError::outOfRange();
  auto list = [](std::vector<uint32_t> sorted) { return std::make_shared<const std::vector<uint32_t>>(std::move(sorted)); };
  auto unsorted = [&] { return rows ? rows : list(snapshot.allRows()); };

  // Each key's sorted column, built once per column and kept in the snapshot.
  std::vector<std::pair<SortKey, std::shared_ptr<const SortedColumn>>> pairs;
  for (const SortKey& key : keys) {
    if (cancelled()) co_return unsorted();
    std::shared_ptr<const SortedColumn>& sorted = snapshot.sorted[key.column];
    if (!sorted) {
      const auto data = snapshot.data.find(key.column);
      if (data == snapshot.data.end() || !data->second) {
        snapshot.sorted.erase(key.column);
        continue;
      }
      const ColumnType type = data->second->info.type;
      if (usesKeys(type)) {
        sorted = std::make_shared<const SortedColumn>(ViewEngine::sortedColumn(*data->second, n));
      } else if (type == ColumnType::text) {
        const Task<SortedColumn> ordering =
            ViewEngine::textOrder(snapshot.table, snapshot.overlay, key.column, collation, executor);
        SortedColumn built = co_await ordering;
        sorted = std::make_shared<const SortedColumn>(std::move(built));
      } else {
        sorted = std::make_shared<const SortedColumn>(everyRowBlank(n));
      }
    }
    pairs.emplace_back(key, sorted);
  }
  if (pairs.empty()) co_return unsorted();

  if (pairs.size() == 1 && (!rows || strictlyAscending(*rows))) {
    const auto& [key, column] = pairs.front();
    if (!rows) co_return list(ViewEngine::rows(*column, key.ascending));
    std::vector<bool> kept(static_cast<size_t>(n), false);
    for (const uint32_t row : *rows) {
      if (row < n) kept[row] = true;
    }
    co_return list(ViewEngine::rows(*column, key.ascending, &kept));
  }

  // Stable sorts by each key from the last to the first give the order of
  // one stable sort by the keys' ranks side by side, first key highest. So
  // ranks are packed into 64-bit words while their widths fit, and each
  // word group is one integer sort; the ranks are read while the rows are
  // still in the order they came in, mostly file order.
  std::vector<int> widths;
  for (const auto& pair : pairs) {
    const auto groups = static_cast<uint64_t>(
        std::count(pair.second->startsGroup.begin(), pair.second->startsGroup.end(), true));
    widths.push_back(static_cast<int>(std::bit_width(groups + 1)));
  }
  std::vector<std::pair<size_t, size_t>> words;  // keys [from, to) of one word
  for (size_t k = 0; k < pairs.size();) {
    size_t to = k;
    int bits = 0;
    while (to < pairs.size() && bits + widths[to] <= 64) bits += widths[to++];
    words.emplace_back(k, to);
    k = to;
  }
  std::vector<uint32_t> current = rows ? *rows : snapshot.allRows();
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    std::vector<uint64_t> packed(current.size(), 0);
    for (size_t k = word->first; k < word->second; ++k) {
      if (cancelled()) co_return list(std::move(current));
      const std::vector<uint32_t> rank = ranks(*pairs[k].second, pairs[k].first.ascending, n);
      const auto shift = widths[k];
      const uint64_t outside = (uint64_t{1} << shift) - 1;
      for (size_t i = 0; i < current.size(); ++i) {
        const uint32_t row = current[i];
        packed[i] = (packed[i] << shift) | (row < rank.size() ? rank[row] : outside);
      }
    }
    ViewEngine::sort(packed, current, executor);
  }
  co_return list(std::move(current));
}

Task<std::optional<RowList>> topRows(RowList rows, SortKey key, int64_t count, const QuerySnapshot& snapshot,
                                     TextCollation collation, Executor& executor) {
  co_await resumeOn(executor);
  const int64_t n = snapshot.overlay.rowCount(snapshot.table);
  if (n >= QuerySnapshot::kRowLimit) throw AppError::outOfRange();
  if (snapshot.sorted.count(key.column) && snapshot.sorted.at(key.column)) co_return std::nullopt;
  const auto data = snapshot.data.find(key.column);
  if (data == snapshot.data.end() || !data->second) co_return std::nullopt;
  const ColumnType type = data->second->info.type;
  const auto kept = static_cast<size_t>(std::max<int64_t>(count, 0));
  std::vector<uint32_t> first;
  if (usesKeys(type)) {
    first = firstKeyed(rows, *data->second, key.ascending, kept, n, executor);
  } else if (type == ColumnType::text) {
    first = firstTexts(rows, snapshot, key.column, key.ascending, kept, n, collation, executor);
  } else {
    co_return std::nullopt;
  }
  co_return std::make_shared<const std::vector<uint32_t>>(std::move(first));
}

RowList limit(RowList rows, int64_t count, int64_t rowCount) {
  count = std::max<int64_t>(count, 0);
  if (!rows) {
    if (count >= rowCount) return rows;
    std::vector<uint32_t> first(static_cast<size_t>(count));
    std::iota(first.begin(), first.end(), uint32_t{0});
    return std::make_shared<const std::vector<uint32_t>>(std::move(first));
  }
  if (static_cast<int64_t>(rows->size()) <= count) return rows;
  return std::make_shared<const std::vector<uint32_t>>(rows->begin(), rows->begin() + count);
}

QueryTable project(const QueryTable& source, QuerySnapshot snapshot, RowList rows,
                   const std::optional<std::vector<int64_t>>& selected) {
  const std::vector<int64_t>& chosen = selected ? *selected : source.shown;
  QueryTable result;
  result.rows = std::move(rows);
  std::vector<std::string> names;
  for (const int64_t at : chosen) {
    if (at < 0 || at >= source.columnCount()) continue;
    const auto i = static_cast<size_t>(at);
    const int64_t column = source.columns[i];
    result.shown.push_back(static_cast<int64_t>(result.columns.size()));
    result.columns.push_back(column);
    names.push_back(i < source.columnNames->size() ? (*source.columnNames)[i] : std::string());
    result.typeSettings.push_back(i < source.typeSettings.size() ? source.typeSettings[i] : ColumnTypeSetting::automatic);
    result.alignSettings.push_back(i < source.alignSettings.size() ? source.alignSettings[i]
                                                                   : ColumnAlignSetting::automatic);
    const auto data = snapshot.data.find(column);
    if (data != snapshot.data.end() && data->second) {
      result.columnTypes.push_back(data->second->info.type);
      result.dateOrders.push_back(data->second->order);
    } else {
      result.columnTypes.push_back(i < source.columnTypes.size() ? source.columnTypes[i] : ColumnType::empty);
      result.dateOrders.push_back(i < source.dateOrders.size() ? source.dateOrders[i] : std::nullopt);
    }
  }
  result.columnNames = CopyOnWrite<std::vector<std::string>>(std::move(names));
  result.snapshot = std::move(snapshot);
  return result;
}

}  // namespace tsr::QueryEngine
