#include "core/view/text_order.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/foundation/faulted_vector.h"
#include "core/foundation/parallel_map.h"
#include "core/view/key_sort.h"
#include "core/view/view_engine.h"

namespace tsr::ViewEngine {
namespace {

struct Ordered {
  std::vector<uint32_t> order;
  std::vector<bool> startsGroup;

  void append(const Ordered& more) {
    order.insert(order.end(), more.order.begin(), more.order.end());
    startsGroup.insert(startsGroup.end(), more.startsGroup.begin(), more.startsGroup.end());
  }
};

struct Context {
  const TextPart& part;
  const CellText& text;
  const TextCollation& collation;
  // Where each position's long key lies among part.longRows; kNoLong if none.
  std::vector<uint32_t> longAt;

  static constexpr uint32_t kNoLong = std::numeric_limits<uint32_t>::max();

  std::span<const uint8_t> longKey(size_t position) const {
    if (longAt.empty() || longAt[position] == kNoLong) return {};
    const size_t index = longAt[position];
    const uint64_t begin = index == 0 ? 0 : part.longEnds[index - 1];
    return {part.longArena.data() + begin, static_cast<size_t>(part.longEnds[index] - begin)};
  }
};

bool sameWords(const TextPart& part, size_t a, size_t b) {
  return part.words[0][a] == part.words[0][b] && part.words[1][a] == part.words[1][b] &&
         part.words[2][a] == part.words[2][b];
}

// Full keys compared. Weights are never zero, so the words alone decide
// unless they are equal and a long key follows them; then a key of just the
// 24 word bytes is a prefix of the long one.
int compareFullKeys(const Context& c, size_t a, size_t b) {
  const TextPart& part = c.part;
  for (size_t k = 0; k < 3; ++k) {
    const uint64_t x = part.words[k][a], y = part.words[k][b];
    if (x != y) return x < y ? -1 : 1;
  }
  if (c.longAt.empty()) return 0;
  const auto longA = c.longKey(a), longB = c.longKey(b);
  if (longA.empty() || longB.empty()) return longA.empty() == longB.empty() ? 0 : (longA.empty() ? -1 : 1);
  return TextCollation::compareKeys(longA, longB);
}

// Key bytes offset..offset+7 of a position, high first, zero past the key.
uint64_t wordAt(const Context& c, uint32_t position, size_t offset) {
  const auto key = c.longKey(position);
  uint64_t word = 0;
  for (size_t i = 0; i < 8; ++i) word = (word << 8) | (offset + i < key.size() ? key[offset + i] : 0);
  return word;
}

// Sorts run[lo, hi), whose keys agree before `offset`, by their full keys,
// ties in their order: a radix refinement eight key bytes at a time. Keys
// share long prefixes in real columns (comments built from few words), where
// comparing whole keys would read them again and again.
void sortByLongKeys(std::vector<uint32_t>& run, size_t lo, size_t hi, size_t offset, const Context& c) {
  std::vector<uint64_t> keys(hi - lo);
  bool longer = false;
  for (size_t i = lo; i < hi; ++i) {
    keys[i - lo] = wordAt(c, run[i], offset);
    longer = longer || c.longKey(run[i]).size() > offset + 8;
  }
  std::vector<uint32_t> members(run.begin() + static_cast<std::ptrdiff_t>(lo),
                                run.begin() + static_cast<std::ptrdiff_t>(hi));
  ViewEngine::sort(keys, members);
  std::copy(members.begin(), members.end(), run.begin() + static_cast<std::ptrdiff_t>(lo));
  if (!longer) return;
  for (size_t i = 0; i < keys.size();) {
    size_t e = i + 1;
    while (e < keys.size() && keys[e] == keys[i]) ++e;
    // Keys that end inside this word (a zero byte) are complete and equal.
    if (e - i > 1 && (keys[i] & 0xFF) != 0) sortByLongKeys(run, lo + i, lo + e, offset + 8, c);
    i = e;
  }
}

// A run of equal full keys: plain cells are one group in row order; others
// are ranked by the locale's comparison of their distinct texts.
Ordered tieOrder(const std::vector<uint32_t>& members, const Context& c) {
  Ordered out;
  const TextPart& part = c.part;
  auto oneGroup = [&] {
    for (size_t i = 0; i < members.size(); ++i) {
      out.order.push_back(members[i]);
      out.startsGroup.push_back(i == 0);
    }
    return out;
  };
  if (members.size() < 2 ||
      std::all_of(members.begin(), members.end(), [&](uint32_t p) { return bool(part.plain[p]); }))
    return oneGroup();

  std::unordered_map<uint64_t, uint32_t> idOfHash;
  std::vector<std::string> texts;
  std::vector<uint32_t> idOf;
  idOf.reserve(members.size());
  for (uint32_t p : members) {
    const auto [found, fresh] = idOfHash.try_emplace(part.hashes[p], static_cast<uint32_t>(texts.size()));
    if (fresh) texts.push_back(c.text(part.rows[p]));
    idOf.push_back(found->second);
  }
  if (texts.size() < 2) return oneGroup();

  const auto byText = sortedIndices(0, static_cast<int64_t>(texts.size()), [&](int64_t a, int64_t b) {
    const int order = c.collation.compare(texts[a], texts[b]);
    return order < 0 || (order == 0 && a < b);
  });
  std::vector<int64_t> rank(texts.size());
  rank[byText[0]] = 0;
  for (size_t i = 1; i < byText.size(); ++i)
    rank[byText[i]] = c.collation.compare(texts[byText[i - 1]], texts[byText[i]]) != 0
                          ? static_cast<int64_t>(i)
                          : rank[byText[i - 1]];
  const auto byRank = sortedIndices(0, static_cast<int64_t>(members.size()), [&](int64_t a, int64_t b) {
    const int64_t ra = rank[idOf[a]], rb = rank[idOf[b]];
    return ra < rb || (ra == rb && a < b);
  });
  for (size_t i = 0; i < byRank.size(); ++i) {
    out.order.push_back(members[byRank[i]]);
    out.startsGroup.push_back(i == 0 || rank[idOf[byRank[i]]] != rank[idOf[byRank[i - 1]]]);
  }
  return out;
}

// Positions perm[lo, hi): runs of equal words, split by their full keys
// where a long key occurs, each ordered as ties.
Ordered segmentOrder(size_t lo, size_t hi, const std::vector<uint32_t>& perm, const Context& c) {
  Ordered out;
  const TextPart& part = c.part;
  std::vector<uint32_t> run, sub;
  for (size_t j = lo; j < hi;) {
    size_t e = j + 1;
    while (e < hi && sameWords(part, perm[j], perm[e])) ++e;
    if (e - j == 1) {
      out.order.push_back(perm[j]);
      out.startsGroup.push_back(true);
      j = e;
      continue;
    }
    run.assign(perm.begin() + static_cast<std::ptrdiff_t>(j), perm.begin() + static_cast<std::ptrdiff_t>(e));
    const bool anyLong = !c.longAt.empty() && std::any_of(run.begin(), run.end(), [&](uint32_t p) {
      return !c.longKey(p).empty();
    });
    if (!anyLong) {
      out.append(tieOrder(run, c));
    } else {
      sortByLongKeys(run, 0, run.size(), 24, c);
      sub.clear();
      for (size_t i = 0; i < run.size(); ++i) {
        if (i > 0 && compareFullKeys(c, run[i - 1], run[i]) != 0) {
          out.append(tieOrder(sub, c));
          sub.clear();
        }
        sub.push_back(run[i]);
      }
      out.append(tieOrder(sub, c));
    }
    j = e;
  }
  return out;
}

// The keyed positions `perm` (ascending) in text order.
Ordered keyedOrder(std::vector<uint32_t> perm, const Context& c, Executor& executor) {
  const TextPart& part = c.part;
  const size_t m = perm.size();
  {
    std::vector<uint64_t> keys;
    for (int k = 2; k >= 0; --k) {
      const auto& words = part.words[static_cast<size_t>(k)];
      if (std::all_of(words.begin(), words.end(), [](uint64_t w) { return w == 0; })) continue;
      keys.resize(m);
      // Gathered side by side: each read lands somewhere else in the column.
      constexpr size_t kGatherChunk = size_t{1} << 16;
      parallelMap(
          static_cast<int64_t>((m + kGatherChunk - 1) / kGatherChunk),
          [&](int64_t chunk) {
            const size_t end = std::min(m, (static_cast<size_t>(chunk) + 1) * kGatherChunk);
            for (size_t i = static_cast<size_t>(chunk) * kGatherChunk; i < end; ++i) keys[i] = words[perm[i]];
            return true;
          },
          executor);
      sort(keys, perm, executor);
    }
  }
  // About four segments per helper, never cutting a run of equal words.
  const size_t width = static_cast<size_t>(parallelWidth());
  const size_t step = std::max<size_t>(m / (4 * width), 1);
  std::vector<size_t> bounds{0};
  for (size_t t = step; t < m;) {
    while (t < m && sameWords(part, perm[t - 1], perm[t])) ++t;
    if (t >= m) break;
    bounds.push_back(t);
    t += step;
  }
  bounds.push_back(m);
  if (bounds.size() == 2) return segmentOrder(0, m, perm, c);
  auto segments = parallelMap(
      static_cast<int64_t>(bounds.size() - 1),
      [&](int64_t i) { return segmentOrder(bounds[i], bounds[i + 1], perm, c); }, executor,
      static_cast<int64_t>(width));
  // Joined side by side: each segment's entries go to their places.
  std::vector<size_t> at(segments.size() + 1, 0);
  for (size_t i = 0; i < segments.size(); ++i) at[i + 1] = at[i] + segments[i].order.size();
  Ordered out;
  out.startsGroup = flagsInBlocks(
      at.back(),
      [&](size_t lower, size_t upper, std::vector<bool>& flags) {
        size_t s = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), lower) - at.begin()) - 1;
        for (size_t i = lower; i < upper; ++i) {
          while (i >= at[s + 1]) ++s;
          flags[i] = segments[s].startsGroup[i - at[s]];
        }
      },
      executor);
  out.order = joinedLists<uint32_t>(segments, [](Ordered& segment) -> auto& { return segment.order; }, executor);
  return out;
}

// A column with foreign cells: one comparison over every position, key
// order between keyed cells and the locale's comparison wherever a foreign
// cell is involved. Between keyed cells it orders as the keyed order does, so
// those are placed that way; the foreign cells are sorted among themselves
// and each is then found its place by binary search. Where key order and the
// locale's comparison disagree this is no consistent order; the result is
// still a merge of two sorted lists, a permutation.
Ordered mixedOrder(const Context& c, Executor& executor) {
  const TextPart& part = c.part;
  const size_t m = part.rows.size();
  std::vector<uint32_t> keyed, foreign;
  keyed.reserve(m - part.foreign.size());
  foreign.reserve(part.foreign.size());
  for (size_t p = 0; p < m; ++p) (part.foreignAt[p] ? foreign : keyed).push_back(static_cast<uint32_t>(p));

  // Texts the comparison reads often are decoded once, side by side; a plain
  // cell's text is read where it is needed.
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> slot(m, kNone);
  std::vector<uint32_t> decoded;
  for (size_t p = 0; p < m; ++p) {
    if (part.foreignAt[p] || !part.plain[p]) {
      slot[p] = static_cast<uint32_t>(decoded.size());
      decoded.push_back(static_cast<uint32_t>(p));
    }
  }
  std::vector<std::string> texts(decoded.size());
  constexpr size_t kDecodeChunk = 16384;
  parallelMap(
      static_cast<int64_t>((decoded.size() + kDecodeChunk - 1) / kDecodeChunk),
      [&](int64_t chunk) {
        const size_t end = std::min(decoded.size(), (static_cast<size_t>(chunk) + 1) * kDecodeChunk);
        for (size_t i = static_cast<size_t>(chunk) * kDecodeChunk; i < end; ++i)
          texts[i] = c.text(part.rows[decoded[i]]);
        return true;
      },
      executor);
  auto compareTexts = [&](uint32_t a, uint32_t b) {
    std::string ownA, ownB;
    std::string_view textA, textB;
    if (slot[a] != kNone) textA = texts[slot[a]];
    else textA = ownA = c.text(part.rows[a]);
    if (slot[b] != kNone) textB = texts[slot[b]];
    else textB = ownB = c.text(part.rows[b]);
    return c.collation.compare(textA, textB);
  };
  auto before = [&](uint32_t a, uint32_t b) {
    if (!part.foreignAt[a] && !part.foreignAt[b]) {
      const int order = compareFullKeys(c, a, b);
      if (order != 0) return order < 0;
      if (part.plain[a] && part.plain[b]) return part.rows[a] < part.rows[b];
    }
    const int order = compareTexts(a, b);
    return order < 0 || (order == 0 && part.rows[a] < part.rows[b]);
  };

  Ordered keyedSorted = keyedOrder(std::move(keyed), c, executor);
  const std::vector<uint32_t>& sortedKeyed = keyedSorted.order;
  sortIndices(foreign, before, executor);

  // Each foreign cell goes before the first keyed cell it precedes.
  std::vector<size_t> places(foreign.size());
  constexpr size_t kSearchChunk = 256;
  parallelMap(
      static_cast<int64_t>((foreign.size() + kSearchChunk - 1) / kSearchChunk),
      [&](int64_t chunk) {
        const size_t end = std::min(foreign.size(), (static_cast<size_t>(chunk) + 1) * kSearchChunk);
        for (size_t i = static_cast<size_t>(chunk) * kSearchChunk; i < end; ++i) {
          size_t lo = 0, hi = sortedKeyed.size();
          while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (before(foreign[i], sortedKeyed[mid])) hi = mid;
            else lo = mid + 1;
          }
          places[i] = lo;
        }
        return true;
      },
      executor);
  Ordered out;
  out.order.reserve(m);
  size_t next = 0;
  for (size_t i = 0; i < foreign.size(); ++i) {
    const size_t place = std::max(places[i], next);  // never behind an earlier one
    out.order.insert(out.order.end(), sortedKeyed.begin() + static_cast<std::ptrdiff_t>(next),
                     sortedKeyed.begin() + static_cast<std::ptrdiff_t>(place));
    out.order.push_back(foreign[i]);
    next = place;
  }
  out.order.insert(out.order.end(), sortedKeyed.begin() + static_cast<std::ptrdiff_t>(next), sortedKeyed.end());

  out.startsGroup.resize(m);
  for (size_t i = 0; i < m; ++i) {
    bool starts = true;
    if (i > 0) {
      const uint32_t a = out.order[i - 1], b = out.order[i];
      if (!part.foreignAt[a] && !part.foreignAt[b]) {
        const int order = compareFullKeys(c, a, b);
        if (order != 0) starts = true;
        else if (part.plain[a] && part.plain[b]) starts = false;
        else starts = compareTexts(a, b) != 0;
      } else {
        starts = compareTexts(a, b) != 0;
      }
    }
    out.startsGroup[i] = starts;
  }
  return out;
}

}  // namespace

SortedColumn orderText(TextPart merged, const CellText& text, const TextCollation& collation,
                       Executor& executor) {
  Context context{merged, text, collation, {}};
  if (!merged.longRows.empty()) {
    // Positions ascend with rows, as do the long keys' rows.
    context.longAt.assign(merged.rows.size(), Context::kNoLong);
    size_t position = 0;
    for (size_t index = 0; index < merged.longRows.size(); ++index) {
      while (merged.rows[position] != merged.longRows[index]) ++position;
      context.longAt[position] = static_cast<uint32_t>(index);
    }
  }
  Ordered ordered;
  if (merged.foreign.empty()) {
    std::vector<uint32_t> positions(merged.rows.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
    ordered = keyedOrder(std::move(positions), context, executor);
  } else {
    ordered = mixedOrder(context, executor);
  }
  SortedColumn column;
  column.order = faultedVector<uint32_t>(ordered.order.size(), executor);
  mapChunks(
      chunks(static_cast<int64_t>(ordered.order.size())),
      [&](const Chunk& chunk) {
        for (auto i = static_cast<size_t>(chunk.lower); i < static_cast<size_t>(chunk.upper); ++i)
          column.order[i] = merged.rows[ordered.order[i]];
        return true;
      },
      executor);
  column.startsGroup = std::move(ordered.startsGroup);
  column.blanks = std::move(merged.blanks);
  return column;
}

Task<SortedColumn> textOrder(const CSVTable& table, const Overlay& overlay, int64_t column,
                             const TextCollation& collation, Executor& executor) {
  // Value copies: the caller may change its overlay while the order runs.
  return spawn(executor, [table, overlay, column, collation, &executor] {
    const Overlay::ColumnLookup lookup = overlay.columnLookup(column);
    const std::vector<Chunk> list = chunks(overlay.rowCount(table));
    std::vector<TextPart> parts;
    if (list.size() == 1) {
      parts.push_back(textPart(table, lookup, list.front(), collation));
    } else {
      parts = mapChunks(list, [&](const Chunk& chunk) { return textPart(table, lookup, chunk, collation); },
                        executor);
    }
    const CellText text = [&](uint32_t row) { return table.cell(row, column, overlay); };
    return orderText(mergeParts(std::move(parts), executor), text, collation, executor);
  });
}

}  // namespace tsr::ViewEngine
