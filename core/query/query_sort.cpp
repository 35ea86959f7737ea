#include "core/query/query_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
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

// Orders the items stably by the keys' ranks side by side, first key
// highest. Stable sorts by each key from the last to the first give that
// order, so ranks are packed into 64-bit words while their widths fit, and
// each word group is one integer sort. rankOf(k) gives key k's rank by item
// value (an item past it takes the width's largest value). Polls
// cancellation before each key and ends early, the items partly ordered.
void sortByRanks(std::vector<uint32_t>& items, const std::vector<int>& widths,
                 const std::function<std::vector<uint32_t>(size_t)>& rankOf, Executor& executor) {
  std::vector<std::pair<size_t, size_t>> words;  // keys [from, to) of one word
  for (size_t k = 0; k < widths.size();) {
    size_t to = k;
    int bits = 0;
    while (to < widths.size() && bits + widths[to] <= 64) bits += widths[to++];
    words.emplace_back(k, to);
    k = to;
  }
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    std::vector<uint64_t> packed(items.size(), 0);
    for (size_t k = word->first; k < word->second; ++k) {
      if (cancelled()) return;
      const std::vector<uint32_t> rank = rankOf(k);
      const auto shift = widths[k];
      const uint64_t outside = (uint64_t{1} << shift) - 1;
      for (size_t i = 0; i < items.size(); ++i) {
        const uint32_t item = items[i];
        packed[i] = (packed[i] << shift) | (item < rank.size() ? rank[item] : outside);
      }
    }
    ViewEngine::sort(packed, items, executor);
  }
}

// A row being cut and its place in the list the cut started from, which
// orders rows equal in every key.
struct Listed {
  uint32_t row = 0;
  uint32_t at = 0;
};

void byPlace(std::vector<Listed>& list) {
  std::sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) { return a.at < b.at; });
}

// A row's place by one key, smaller first: exact for keys and ranks, the
// first 24 key bytes of a text.
struct Placed {
  std::array<uint64_t, 3> words{};
  Listed listed;
};

bool wordsBefore(const Placed& a, const Placed& b) { return a.words < b.words; }

// Keeps at least the `count` first entries of the list, in no order: every
// entry whose words do not pass the count-th smallest, ties there included,
// as their places among themselves are not known here.
void keepFirst(std::vector<Placed>& list, size_t count) {
  if (list.size() <= count) return;
  if (count == 0) {
    list.clear();
    return;
  }
  const auto cut = list.begin() + static_cast<std::ptrdiff_t>(count - 1);
  std::nth_element(list.begin(), cut, list.end(), wordsBefore);
  const std::array<uint64_t, 3> last = cut->words;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Placed& p) { return last < p.words; }), list.end());
}

// The first rows of a sort by several keys, found without ordering the
// rest. Each key in turn splits the rows still open: the rows before the
// cut's group are kept whole, the rows after it dropped, and only the group
// the cut falls in goes on to the next key, ties after the last key by
// place in the list. The kept rows are then ordered by every key, which is
// cheap for so few.
class FirstRows {
 public:
  FirstRows(const QuerySnapshot& snapshot, const TextCollation& collation, Executor& executor, int64_t n)
      : snapshot_(snapshot), collation_(collation), executor_(executor), n_(n) {}

  // Takes a key on a column with a sorted column or column data, as
  // sortRows reads them; others order nothing.
  void addKey(const SortKey& key) {
    Key cut;
    cut.ascending = key.ascending;
    const auto sorted = snapshot_.sorted.find(key.column);
    if (sorted != snapshot_.sorted.end() && sorted->second) {
      cut.kind = Kind::ranked;
      cut.rank = ranks(*sorted->second, key.ascending, n_);
      keys_.push_back(std::move(cut));
      return;
    }
    const auto data = snapshot_.data.find(key.column);
    if (data == snapshot_.data.end() || !data->second) return;
    const ColumnType type = data->second->info.type;
    if (usesKeys(type)) {
      cut.kind = Kind::keyed;
      cut.data = data->second.get();
    } else if (type == ColumnType::text) {
      cut.kind = Kind::text;
      cut.lookup = snapshot_.overlay.columnLookup(key.column);
      cut.column = key.column;
    } else {
      return;  // every row blank
    }
    keys_.push_back(std::move(cut));
  }

  // The first `count` rows of the list (every row when null) in the keys'
  // order.
  std::vector<uint32_t> first(const RowList& rows, size_t count) {
    const size_t m = rows ? rows->size() : static_cast<size_t>(n_);
    std::vector<Listed> listed;
    listed.reserve(m);
    for (size_t i = 0; i < m; ++i) {
      const uint32_t row = rows ? (*rows)[i] : static_cast<uint32_t>(i);
      if (row < n_) listed.push_back({row, static_cast<uint32_t>(i)});  // beyond the column's rows: dropped
    }
    std::vector<Listed> chosen;
    select(std::move(listed), 0, count, chosen);
    byPlace(chosen);
    std::vector<uint32_t> order(chosen.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::vector<int> widths;
    std::vector<std::vector<uint32_t>> rank;
    for (size_t k = 0; k < keys_.size(); ++k) {
      rank.push_back(denseRanks(k, chosen));
      const uint32_t top = rank.back().empty() ? 0 : *std::max_element(rank.back().begin(), rank.back().end());
      widths.push_back(static_cast<int>(std::bit_width(uint64_t{top} + 1)));
    }
    sortByRanks(order, widths, [&](size_t k) { return std::move(rank[k]); }, executor_);
    std::vector<uint32_t> out;
    out.reserve(order.size());
    for (const uint32_t i : order) out.push_back(chosen[i].row);
    return out;
  }

 private:
  enum class Kind { keyed, ranked, text };
  struct Key {
    Kind kind = Kind::keyed;
    bool ascending = true;
    const ColumnData* data = nullptr;  // keyed
    std::vector<uint32_t> rank;        // ranked: by row
    Overlay::ColumnLookup lookup;      // text
    int64_t column = 0;
  };

  // The exact place of a row by a key that is not text: class (value,
  // misfit, blank), then the key's bits or the rank.
  std::array<uint64_t, 3> exactWords(const Key& key, uint32_t row) const {
    if (key.kind == Kind::ranked) return {0, key.rank[row], 0};
    const double value = row < key.data->keys.size() ? key.data->keys[row] : ColumnData::blankKey();
    if (std::isnan(value)) return {ColumnData::isMisfitKey(value) ? 1u : 2u, 0, 0};
    const uint64_t bits = ViewEngine::sortBits(value);
    return {0, key.ascending ? bits : ~bits, 0};
  }

  // Adds the `need` first rows of `open` (in list order) by keys k on to
  // `chosen`, in no order.
  void select(std::vector<Listed> open, size_t k, size_t need, std::vector<Listed>& chosen) {
    if (need == 0 || open.empty()) return;
    if (open.size() <= need || k == keys_.size() || cancelled()) {
      chosen.insert(chosen.end(), open.begin(), open.begin() + static_cast<std::ptrdiff_t>(std::min(need, open.size())));
      return;
    }
    if (keys_[k].kind == Kind::text) selectText(std::move(open), k, need, chosen);
    else selectExact(std::move(open), k, need, chosen);
  }

  void selectExact(std::vector<Listed> open, size_t k, size_t need, std::vector<Listed>& chosen) {
    const Key& key = keys_[k];
    const auto parts = ViewEngine::mapChunks(
        ViewEngine::chunks(static_cast<int64_t>(open.size())),
        [&](const ViewEngine::Chunk& chunk) {
          std::vector<Placed> kept;
          kept.reserve(static_cast<size_t>(chunk.upper - chunk.lower));
          for (int64_t i = chunk.lower; i < chunk.upper; ++i) {
            const Listed& entry = open[static_cast<size_t>(i)];
            kept.push_back({exactWords(key, entry.row), entry});
          }
          keepFirst(kept, need);
          return kept;
        },
        executor_);
    std::vector<Placed> kept;
    for (const auto& part : parts) kept.insert(kept.end(), part.begin(), part.end());
    open = {};
    keepFirst(kept, need);
    const std::array<uint64_t, 3> cut = std::max_element(kept.begin(), kept.end(), wordsBefore)->words;
    std::vector<Listed> group;
    for (const Placed& p : kept) {
      if (p.words < cut) {
        chosen.push_back(p.listed);
        --need;
      } else {
        group.push_back(p.listed);
      }
    }
    byPlace(group);
    select(std::move(group), k + 1, need, chosen);
  }

  // A row's first 24 key bytes place it before every row whose bytes are
  // greater, so rows past the need-th row's bytes drop out; the rest (and
  // the rows without a key) are ordered as the full order does, and the
  // blanks come last.
  void selectText(std::vector<Listed> open, size_t k, size_t need, std::vector<Listed>& chosen) {
    const Key& key = keys_[k];
    const bool lastKey = k + 1 == keys_.size();
    struct Part {
      std::vector<Placed> keyed;
      std::vector<Listed> foreign;
      std::vector<Listed> blanks;
    };
    inRowOrder(open);
    auto parts = ViewEngine::mapChunks(
        ViewEngine::chunks(static_cast<int64_t>(open.size())),
        [&](const ViewEngine::Chunk& chunk) {
          const std::vector<Listed> listed(open.begin() + chunk.lower, open.begin() + chunk.upper);
          const ViewEngine::TextPart text = textOf(key, listed);
          // The part's rows and blanks are the listed rows, split in order.
          Part part;
          size_t j = 0;
          for (const Listed& entry : listed) {
            if (j < text.rows.size() && text.rows[j] == entry.row) {
              if (text.foreignAt[j]) {
                part.foreign.push_back(entry);
              } else {
                Placed p;
                p.listed = entry;
                for (size_t w = 0; w < 3; ++w) p.words[w] = key.ascending ? text.words[w][j] : ~text.words[w][j];
                part.keyed.push_back(p);
              }
              ++j;
            } else {
              part.blanks.push_back(entry);
            }
          }
          keepFirst(part.keyed, need);
          if (lastKey && part.blanks.size() > need) {
            byPlace(part.blanks);
            part.blanks.resize(need);
          }
          return part;
        },
        executor_);
    open = {};
    std::vector<Placed> keyed;
    std::vector<Listed> candidates, blanks;
    for (Part& part : parts) {
      keyed.insert(keyed.end(), part.keyed.begin(), part.keyed.end());
      candidates.insert(candidates.end(), part.foreign.begin(), part.foreign.end());
      blanks.insert(blanks.end(), part.blanks.begin(), part.blanks.end());
    }
    parts = {};
    keepFirst(keyed, need);
    for (const Placed& p : keyed) candidates.push_back(p.listed);
    for (std::vector<Listed>& group : textGroups(key, std::move(candidates)).groups) {
      if (need == 0) return;
      if (group.size() > need) {
        select(std::move(group), k + 1, need, chosen);
        return;
      }
      chosen.insert(chosen.end(), group.begin(), group.end());
      need -= group.size();
    }
    byPlace(blanks);
    select(std::move(blanks), k + 1, need, chosen);
  }

  // Cells are read in row order, so that the file is read forward in
  // whatever order the list holds its rows.
  void inRowOrder(std::vector<Listed>& list) const {
    const auto byRow = [](const Listed& a, const Listed& b) { return a.row < b.row; };
    if (std::is_sorted(list.begin(), list.end(), byRow)) return;
    std::vector<uint64_t> rows(list.size());
    std::vector<uint32_t> at(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      rows[i] = list[i].row;
      at[i] = list[i].at;
    }
    ViewEngine::sort(rows, at, executor_);
    for (size_t i = 0; i < list.size(); ++i) list[i] = {static_cast<uint32_t>(rows[i]), at[i]};
  }

  ViewEngine::TextPart textOf(const Key& key, const std::vector<Listed>& byRow) const {
    std::vector<uint32_t> rows;
    rows.reserve(byRow.size());
    for (const Listed& entry : byRow) rows.push_back(entry.row);
    return ViewEngine::textPart(snapshot_.table, key.lookup, rows, collation_);
  }

  // Rows of a text key in its order: groups of equal texts in the key's
  // direction, then the blanks, each in list order.
  struct TextGroups {
    std::vector<std::vector<Listed>> groups;
    std::vector<Listed> blanks;
  };
  TextGroups textGroups(const Key& key, std::vector<Listed> listed) const {
    TextGroups out;
    if (listed.empty()) return out;
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.row < b.row; });
    const ViewEngine::CellText cellText = [&](uint32_t row) {
      return snapshot_.table.cell(row, key.column, snapshot_.overlay);
    };
    const SortedColumn ordered = ViewEngine::orderText(textOf(key, listed), cellText, collation_, executor_);
    auto entryOf = [&](uint32_t row) {
      return *std::lower_bound(listed.begin(), listed.end(), row,
                               [](const Listed& a, uint32_t r) { return a.row < r; });
    };
    for (size_t i = 0; i < ordered.order.size(); ++i) {
      if (out.groups.empty() || ordered.startsGroup[i]) out.groups.emplace_back();
      out.groups.back().push_back(entryOf(ordered.order[i]));
    }
    if (!key.ascending) std::reverse(out.groups.begin(), out.groups.end());
    for (std::vector<Listed>& group : out.groups) byPlace(group);
    for (const uint32_t row : ordered.blanks) out.blanks.push_back(entryOf(row));
    byPlace(out.blanks);
    return out;
  }

  // Key k's rank of each of the rows: equal rows equal, smaller first.
  std::vector<uint32_t> denseRanks(size_t k, const std::vector<Listed>& rows) const {
    const Key& key = keys_[k];
    std::vector<uint32_t> rank(rows.size(), 0);
    if (key.kind == Kind::text) {
      std::vector<Listed> indexed = rows;
      for (size_t i = 0; i < indexed.size(); ++i) indexed[i].at = static_cast<uint32_t>(i);
      const TextGroups order = textGroups(key, std::move(indexed));
      for (size_t g = 0; g < order.groups.size(); ++g) {
        for (const Listed& entry : order.groups[g]) rank[entry.at] = static_cast<uint32_t>(g);
      }
      for (const Listed& entry : order.blanks) rank[entry.at] = static_cast<uint32_t>(order.groups.size());
      return rank;
    }
    std::vector<std::pair<std::array<uint64_t, 3>, uint32_t>> placed;
    placed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) placed.emplace_back(exactWords(key, rows[i].row), static_cast<uint32_t>(i));
    std::sort(placed.begin(), placed.end());
    uint32_t r = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
      if (i > 0 && placed[i - 1].first < placed[i].first) ++r;
      rank[placed[i].second] = r;
    }
    return rank;
  }

  const QuerySnapshot& snapshot_;
  const TextCollation& collation_;
  Executor& executor_;
  const int64_t n_;
  std::vector<Key> keys_;
};

}  // namespace

std::vector<uint32_t> ranks(const SortedColumn& column, bool ascending, int64_t rowCount, Executor& executor) {
  const size_t n = static_cast<size_t>(std::max<int64_t>(rowCount, 0));
  const auto groups = static_cast<int64_t>(std::count(column.startsGroup.begin(), column.startsGroup.end(), true));
  std::vector<uint32_t> rank(n, static_cast<uint32_t>(groups + 1));
  const size_t entries = std::min(column.order.size(), column.startsGroup.size());
  // Blocks of entries side by side, each writing its rows' ranks from the
  // groups the blocks before it start (the first row placed starts one
  // whatever its flag).
  constexpr size_t kBlockAtLeast = size_t{1} << 16;
  const size_t blocks = std::max<size_t>(
      1, std::min(static_cast<size_t>(std::max(executor.concurrency(), 1)), entries / kBlockAtLeast));
  auto bound = [&](size_t b) { return entries * b / blocks; };
  std::vector<int64_t> before(blocks, -1);
  if (blocks > 1) {
    // Per block: the groups its placed rows start, and whether it places a
    // row whose flag is clear, counted as a start when it is the first one.
    const auto counts = parallelMap(
        static_cast<int64_t>(blocks),
        [&](int64_t b) {
          std::pair<int64_t, int> count{0, -1};  // starts; first placed row's flag, -1 for none
          for (size_t i = bound(static_cast<size_t>(b)); i < bound(static_cast<size_t>(b) + 1); ++i) {
            if (column.order[i] >= n) continue;
            if (count.second == -1) count.second = column.startsGroup[i] ? 1 : 0;
            if (column.startsGroup[i]) ++count.first;
          }
          return count;
        },
        executor);
    bool placed = false;
    for (size_t b = 1; b < blocks; ++b) {
      const auto& [starts, firstFlag] = counts[b - 1];
      before[b] = before[b - 1] + starts + (!placed && firstFlag == 0 ? 1 : 0);
      placed = placed || firstFlag != -1;
    }
  }
  parallelMap(
      static_cast<int64_t>(blocks),
      [&](int64_t b) {
        int64_t j = before[static_cast<size_t>(b)];
        for (size_t i = bound(static_cast<size_t>(b)); i < bound(static_cast<size_t>(b) + 1); ++i) {
          const uint32_t row = column.order[i];
          if (row >= n) continue;
          if (column.startsGroup[i] || j == -1) ++j;
          rank[row] = static_cast<uint32_t>(ascending ? j : std::max<int64_t>(groups - 1 - j, 0));
        }
        return true;
      },
      executor);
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

  // The ranks are read while the rows are still in the order they came in,
  // mostly file order.
  std::vector<int> widths;
  for (const auto& pair : pairs) {
    const auto groups = static_cast<uint64_t>(
        std::count(pair.second->startsGroup.begin(), pair.second->startsGroup.end(), true));
    widths.push_back(static_cast<int>(std::bit_width(groups + 1)));
  }
  std::vector<uint32_t> current = rows ? *rows : snapshot.allRows();
  sortByRanks(current, widths, [&](size_t k) { return ranks(*pairs[k].second, pairs[k].first.ascending, n); },
              executor);
  co_return list(std::move(current));
}

Task<std::optional<RowList>> topRows(RowList rows, std::vector<SortKey> keys, int64_t count,
                                     const QuerySnapshot& snapshot, TextCollation collation, Executor& executor) {
  co_await resumeOn(executor);
  const int64_t n = snapshot.overlay.rowCount(snapshot.table);
  if (n >= QuerySnapshot::kRowLimit) throw AppError::outOfRange();
  if (keys.size() == 1 && snapshot.sorted.count(keys.front().column) && snapshot.sorted.at(keys.front().column)) {
    co_return std::nullopt;
  }
  FirstRows first(snapshot, collation, executor, n);
  for (const SortKey& key : keys) first.addKey(key);
  co_return std::make_shared<const std::vector<uint32_t>>(
      first.first(rows, static_cast<size_t>(std::max<int64_t>(count, 0))));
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
