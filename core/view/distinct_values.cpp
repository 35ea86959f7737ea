#include "core/view/distinct_values.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/foundation/parallel_map.h"
#include "core/view/cell_text.h"
#include "core/view/key_sort.h"
#include "core/view/view_engine.h"

namespace tsr::ViewEngine {
namespace {

// Keyed by the NFC form; `own` is the first row's own text where it is not
// that form, so that the value shows as its first cell reads.
struct Tally {
  int64_t count = 0;
  int64_t firstRow = 0;
  std::optional<std::string> own;

  void takeFirst(Tally& other) {
    if (other.firstRow >= firstRow) return;
    firstRow = other.firstRow;
    own = std::move(other.own);
  }
};

// A text whose hash is known: a chunk hashes each cell once, for its shard
// and its map alike.
struct Hashed {
  std::string_view text;
  size_t hash;
};

struct HashedHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return TextHash{}(text); }
  size_t operator()(const Hashed& probe) const noexcept { return probe.hash; }
};

struct HashedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const Hashed& a, std::string_view b) const noexcept { return a.text == b; }
  bool operator()(std::string_view a, const Hashed& b) const noexcept { return a == b.text; }
};

using TallyMap = std::unordered_map<std::string, Tally, HashedHash, HashedEqual>;

// Shards by the hash's high bits, which the maps' own bucket choice barely
// uses.
constexpr int kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
using Shards = std::array<TallyMap, kShards>;

size_t shardOf(size_t hash) { return hash >> (sizeof(size_t) * 8 - kShardBits); }

Shards gather(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk) {
  Shards shards;
  const TextForm form = table.dialect().encoding.textForm();
  std::string decoded, canonical;
  detail::walkCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, chunk,
                    [&](int64_t row, const uint8_t* bytes, int64_t count, bool edited) {
                      const std::string_view cell = cellText(bytes, count, edited, form, decoded);
                      const std::string_view text = canonicalText(cell, canonical);
                      const Hashed probe{text, TextHash{}(text)};
                      TallyMap& map = shards[shardOf(probe.hash)];
                      if (auto it = map.find(probe); it != map.end()) {
                        ++it->second.count;
                      } else {
                        Tally tally{1, row, std::nullopt};
                        if (text.data() != cell.data()) tally.own.emplace(cell);
                        map.emplace(std::string(text), std::move(tally));
                      }
                      return true;
                    });
  return shards;
}

bool before(const DistinctEntry& a, const DistinctEntry& b) {
  return a.count > b.count || (a.count == b.count && a.firstRow < b.firstRow);
}

// One shard of every chunk merged (in chunk order), and its first `limit`
// entries in the final order's terms.
std::vector<DistinctEntry> mergeShard(std::vector<Shards>& parts, size_t shard, size_t limit) {
  TallyMap merged = std::move(parts.front()[shard]);
  for (size_t p = 1; p < parts.size(); ++p) {
    TallyMap& from = parts[p][shard];
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      if (auto found = merged.find(it->first); found != merged.end()) {
        found->second.count += it->second.count;
        found->second.takeFirst(it->second);
      } else {
        // The node moves over: no text is copied.
        merged.insert(from.extract(it));
      }
      it = next;
    }
    TallyMap().swap(from);
  }
  std::vector<const TallyMap::value_type*> entries;
  entries.reserve(merged.size());
  for (const auto& entry : merged) entries.push_back(&entry);
  auto first = [](const TallyMap::value_type* a, const TallyMap::value_type* b) {
    return a->second.count > b->second.count ||
           (a->second.count == b->second.count && a->second.firstRow < b->second.firstRow);
  };
  if (entries.size() > limit) {
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(limit), entries.end(), first);
    entries.resize(limit);
  }
  std::vector<DistinctEntry> out;
  out.reserve(entries.size());
  for (const auto* e : entries) {
    out.push_back(DistinctEntry{e->second.own.value_or(e->first), e->second.count, e->second.firstRow});
  }
  return out;
}

std::vector<DistinctValue> countValues(const CSVTable& table, const Overlay::ColumnLookup& lookup, int64_t rows,
                                       int64_t limit, Executor& executor) {
  if (limit <= 0) return {};
  const std::vector<Chunk> list = chunks(rows);
  if (list.empty()) return {};
  std::vector<Shards> parts;
  auto body = [&](const Chunk& chunk) { return gather(table, lookup, chunk); };
  if (list.size() == 1) parts.push_back(body(list.front()));
  else parts = mapChunks(list, body, executor);

  const size_t keep = static_cast<size_t>(std::min<int64_t>(limit, rows));
  std::vector<std::vector<DistinctEntry>> shards = parallelMap(
      static_cast<int64_t>(kShards), [&](int64_t shard) { return mergeShard(parts, static_cast<size_t>(shard), keep); },
      executor, parallelWidth());
  std::vector<DistinctEntry> entries;
  for (auto& shard : shards) {
    for (auto& e : shard) entries.push_back(std::move(e));
  }
  // Each of the first `keep` entries overall is among the first of its shard.
  if (entries.size() > keep) {
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), entries.end(), before);
    entries.resize(keep);
  }
  sortDistinct(entries);
  std::vector<DistinctValue> values;
  values.reserve(entries.size());
  for (auto& e : entries) values.push_back(DistinctValue{std::move(e.text), e.count});
  return values;
}

}  // namespace

Task<std::vector<DistinctValue>> distinctValues(const CSVTable& table, const Overlay& overlay, int64_t column,
                                                int64_t limit, Executor& executor) {
  const bool inView = column >= 0 && column < overlay.columnLimit(table);
  return spawn(executor, [table, lookup = inView ? overlay.columnLookup(column) : Overlay::ColumnLookup{},
                          rows = inView ? overlay.rowCount(table) : int64_t{0}, limit, &executor] {
    return countValues(table, lookup, rows, limit, executor);
  });
}

}  // namespace tsr::ViewEngine
