#include "core/view/distinct_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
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

// The tallies of the raw fields a chunk has met, so that a repeated field is
// counted without being decoded, normalized or hashed for its map again: the
// bytes of a field decide its text. Only fields that lie in the table's own
// text are kept (their bytes outlive the chunk's walk); a chunk whose fields
// rarely repeat stops asking after a few hundred misses.
class RecentFields {
 public:
  explicit RecentFields(std::span<const uint8_t> text) : text_(text) {}

  // The tally of these bytes (count > 0), or null.
  Tally* find(const uint8_t* bytes, int64_t count) {
    if (off_) return nullptr;
    const Key key = keyOf(bytes, count);
    for (size_t k = 0, at = slotOf(key); k < kProbes; ++k, at = (at + 1) & kMask) {
      const Slot& slot = slots_[at];
      if (!slot.tally) break;
      if (slot.key != key) continue;
      if (count <= 16 || std::memcmp(slot.bytes + 8, bytes + 8, static_cast<size_t>(count) - 16) == 0) return slot.tally;
    }
    if (used_ >= kCapacity && ++strays_ > kStraysAllowed) off_ = true;
    return nullptr;
  }

  void add(const uint8_t* bytes, int64_t count, Tally* tally) {
    if (off_ || used_ >= kCapacity || !inText(bytes, count)) return;
    const Key key = keyOf(bytes, count);
    for (size_t k = 0, at = slotOf(key); k < kProbes; ++k, at = (at + 1) & kMask) {
      if (slots_[at].tally) continue;
      slots_[at] = Slot{key, bytes, tally};
      ++used_;
      return;
    }
  }

 private:
  // The length with the first and last eight bytes (a shorter field's bytes
  // whole): equal keys leave only the bytes between them to compare.
  struct Key {
    int64_t count = 0;
    uint64_t head = 0;
    uint64_t tail = 0;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key;
    const uint8_t* bytes = nullptr;
    Tally* tally = nullptr;
  };
  static constexpr size_t kSlots = 512;
  static constexpr size_t kMask = kSlots - 1;
  static constexpr size_t kCapacity = kSlots / 2;
  static constexpr size_t kProbes = 8;
  static constexpr int64_t kStraysAllowed = 256;

  // The head of a short field in the text is one load, masked to its bytes.
  Key keyOf(const uint8_t* bytes, int64_t count) const {
    Key key{count, 0, 0};
    if (count > 8) {
      std::memcpy(&key.head, bytes, 8);
      std::memcpy(&key.tail, bytes + count - 8, 8);
    } else if (inText(bytes, 8) && std::endian::native == std::endian::little) {
      std::memcpy(&key.head, bytes, 8);
      key.head &= ~uint64_t{0} >> (64 - 8 * count);
    } else {
      for (int64_t i = 0; i < count; ++i) key.head |= uint64_t{bytes[i]} << (8 * i);
    }
    return key;
  }

  bool inText(const uint8_t* bytes, int64_t count) const {
    const auto at = reinterpret_cast<uintptr_t>(bytes), begin = reinterpret_cast<uintptr_t>(text_.data());
    return at >= begin && at - begin + static_cast<uint64_t>(count) <= text_.size();
  }

  static size_t slotOf(const Key& key) {
    uint64_t h = (key.head ^ static_cast<uint64_t>(key.count)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ key.tail ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 55);
  }

  std::span<const uint8_t> text_;
  std::array<Slot, kSlots> slots_{};
  size_t used_ = 0;
  int64_t strays_ = 0;
  bool off_ = false;
};

Shards gather(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk) {
  Shards shards;
  const TextForm form = table.dialect().encoding.textForm();
  std::string decoded, canonical;
  RecentFields recent(table.source() ? table.source()->text() : std::span<const uint8_t>());
  detail::walkCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, chunk,
                    [&](int64_t row, const uint8_t* bytes, int64_t count, bool edited) {
                      // An edited text is not decoded as a field is, so it never meets the fields' tallies.
                      if (!edited && count > 0) {
                        if (Tally* tally = recent.find(bytes, count)) {
                          ++tally->count;
                          return true;
                        }
                      }
                      const std::string_view cell = cellText(bytes, count, edited, form, decoded);
                      const std::string_view text = canonicalText(cell, canonical);
                      const Hashed probe{text, TextHash{}(text)};
                      TallyMap& map = shards[shardOf(probe.hash)];
                      Tally* tally;
                      if (auto it = map.find(probe); it != map.end()) {
                        tally = &it->second;
                        ++tally->count;
                      } else {
                        Tally fresh{1, row, std::nullopt};
                        if (text.data() != cell.data()) fresh.own.emplace(cell);
                        tally = &map.emplace(std::string(text), std::move(fresh)).first->second;
                      }
                      if (!edited && count > 0) recent.add(bytes, count, tally);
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
  // Room for every entry at once: a shard of many values rehashes once, not
  // at each doubling.
  size_t total = 0;
  for (const Shards& part : parts) total += part[shard].size();
  merged.reserve(total);
  for (size_t p = 1; p < parts.size(); ++p) {
    TallyMap& from = parts[p][shard];
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      // The node moves over, no text copied; a text already met hands over
      // its tally and is dropped.
      auto moved = merged.insert(from.extract(it));
      if (!moved.inserted) {
        moved.position->second.count += moved.node.mapped().count;
        moved.position->second.takeFirst(moved.node.mapped());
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
