/*
 * Turns a column's cells into a TextPart, the sortable form that the text order works on. textPart
 * walks a chunk or a list of rows and hands each cell to textCell, which files it as blank or
 * gives it a position in the parallel arrays, with its key packed into three words. Keys too long
 * for the words are also kept whole in one arena. mergeParts then joins the parts end to end, so
 * they must come in row order, and fullKey reads a position's key back as bytes.
 */
#include "core/view/text_part.h"

#include <algorithm>
#include <type_traits>

#include "core/foundation/faulted_vector.h"
#include "core/view/key_sort.h"

namespace tsr::ViewEngine {
namespace {

constexpr size_t kWordBytes = 24;

// High byte first, so comparing words as integers compares key bytes in order. Missing bytes
// become zero, which no weight uses, so a prefix sorts first: key 12 34 (hex) packs to
// 0x1234000000000000, then two zero words.
uint64_t packedWord(const std::vector<uint8_t>& key, size_t word) {
  uint64_t out = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = 8 * word + i;
    out = (out << 8) | (at < key.size() ? key[at] : 0);
  }
  return out;
}

}  // namespace

void TextPart::reserve(size_t rowCount) {
  rows.reserve(rowCount);
  for (auto& list : words) list.reserve(rowCount);
  plain.reserve(rowCount);
  foreignAt.reserve(rowCount);
  hashes.reserve(rowCount);
}

// Bisects longRows, so it works only while rows were added in ascending order. With longEnds {30,
// 55}, index 1 covers arena bytes 30 to 54; a row without a long key gets an empty span.
std::span<const uint8_t> TextPart::longKey(uint32_t row) const {
  const auto found = std::lower_bound(longRows.begin(), longRows.end(), row);
  if (found == longRows.end() || *found != row) return {};
  const size_t index = static_cast<size_t>(found - longRows.begin());
  const uint64_t begin = index == 0 ? 0 : longEnds[index - 1];
  return {longArena.data() + begin, static_cast<size_t>(longEnds[index] - begin)};
}

// FNV-1a over the stored bytes, not the decoded text. One text in two encodings may therefore hash
// differently; tieOrder still ranks both alike, because the collation compares them as equal.
uint64_t textHash(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool textCell(TextPart& part, uint32_t row, const uint8_t* bytes, size_t count, bool windows1252,
              const TextCollation& collation, std::vector<uint8_t>& buffer) {
  // An empty cell counts as blank too, since all_of holds for an empty range.
  if (!bytes || std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0x20 || b == 0x09; })) {
    // A blank takes no position, so positions and rows drift apart after it.
    part.blanks.push_back(row);
    return true;
  }
  buffer.clear();
  const int answer = collation.key(bytes, count, windows1252, buffer);
  if (answer < 0) part.foreign.push_back(row);
  part.rows.push_back(row);
  // Foreign rows get words as well, purely to keep the arrays parallel; these hold leftover bytes
  // and must not be compared as a key.
  for (size_t k = 0; k < 3; ++k) part.words[k].push_back(packedWord(buffer, k));
  part.plain.push_back(answer == 1);
  part.foreignAt.push_back(answer < 0);
  // A foreign row's bytes so far are no key; only keyed rows keep theirs.
  if (answer >= 0 && buffer.size() > kWordBytes) {
    part.longRows.push_back(row);
    // The whole key is stored, its first 24 bytes included, so offsets into it count from the
    // key's start.
    part.longArena.insert(part.longArena.end(), buffer.begin(), buffer.end());
    part.longEnds.push_back(part.longArena.size());
  }
  part.hashes.push_back(textHash(bytes, count));
  return true;
}

TextPart textPart(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                  const TextCollation& collation) {
  TextPart part;
  part.reserve(static_cast<size_t>(chunk.upper - chunk.lower));
  std::vector<uint8_t> buffer;
  detail::walkChunk(table, lookup, chunk, [&](int64_t row, const uint8_t* bytes, int64_t count, bool windows1252) {
    return textCell(part, static_cast<uint32_t>(row), bytes, static_cast<size_t>(count), windows1252, collation,
                    buffer);
  });
  return part;
}

TextPart textPart(const CSVTable& table, const Overlay::ColumnLookup& lookup, std::span<const uint32_t> rows,
                  const TextCollation& collation) {
  TextPart part;
  part.reserve(rows.size());
  std::vector<uint8_t> buffer;
  const bool windows1252 = table.dialect().encoding == Dialect::Encoding::windows1252;
  detail::walkRows(table, lookup.cells, lookup.baseColumn, lookup.rowSources, rows,
                   [&](int64_t row, const uint8_t* bytes, int64_t count, bool edited) {
                     return textCell(part, static_cast<uint32_t>(row), bytes, static_cast<size_t>(count),
                                     windows1252 && !edited, collation, buffer);
                   });
  return part;
}

TextPart mergeParts(std::vector<TextPart> parts, Executor& executor) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::move(parts.front());
  TextPart merged;
  // The flags first, while every part still has its rows.
  std::vector<size_t> at(parts.size() + 1, 0);
  // Start positions of the parts: sizes 3, 0 and 2 give {0, 3, 3, 5}.
  for (size_t i = 0; i < parts.size(); ++i) at[i + 1] = at[i] + parts[i].rows.size();
  auto flags = [&](std::vector<bool> TextPart::*list) {
    return flagsInBlocks(
        at.back(),
        [&](size_t lower, size_t upper, std::vector<bool>& out) {
          // The last part starting at or before `lower`; position 3 in that example lands in the
          // third part, past the empty one.
          size_t p = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), lower) - at.begin()) - 1;
          for (size_t i = lower; i < upper; ++i) {
            while (i >= at[p + 1]) ++p;
            out[i] = (parts[p].*list)[i - at[p]];
          }
        },
        executor);
  };
  merged.plain = flags(&TextPart::plain);
  merged.foreignAt = flags(&TextPart::foreignAt);
  // Array by array, each part's copy freed once joined.
  auto join = [&](auto member) {
    return joinedLists<typename std::remove_reference_t<decltype(parts[0].*member)>::value_type>(
        parts, [member](TextPart& part) -> auto& { return part.*member; }, executor);
  };
  merged.rows = join(&TextPart::rows);
  for (size_t k = 0; k < 3; ++k) {
    merged.words[k] = joinedLists<uint64_t>(parts, [k](TextPart& part) -> auto& { return part.words[k]; }, executor);
  }
  merged.hashes = join(&TextPart::hashes);
  merged.foreign = join(&TextPart::foreign);
  merged.blanks = join(&TextPart::blanks);
  merged.longRows = join(&TextPart::longRows);
  // Ends count from their own part's arena, so each is moved by the arena bytes before it: {30,
  // 55} and {40} become {30, 55, 95}. This has to precede the arena join, which empties the sizes
  // read here.
  uint64_t shift = 0;
  for (TextPart& part : parts) {
    for (uint64_t end : part.longEnds) merged.longEnds.push_back(end + shift);
    shift += part.longArena.size();
  }
  merged.longArena = join(&TextPart::longArena);
  return merged;
}

// Takes a position, not a row. The result means something only for keyed positions.
void fullKey(const TextPart& part, size_t position, std::vector<uint8_t>& into) {
  into.clear();
  if (!part.longRows.empty()) {
    const auto key = part.longKey(part.rows[position]);
    if (!key.empty()) {
      into.assign(key.begin(), key.end());
      return;
    }
  }
  for (size_t k = 0; k < 3; ++k) {
    const uint64_t word = part.words[k][position];
    for (int shift = 56; shift >= 0; shift -= 8) {
      const uint8_t byte = static_cast<uint8_t>(word >> shift);
      // Zero is padding, never a weight, so the key ends here; a key of exactly 24 bytes runs
      // through all three words instead.
      if (byte == 0) return;
      into.push_back(byte);
    }
  }
}

}  // namespace tsr::ViewEngine
