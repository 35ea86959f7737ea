#include "core/view/text_part.h"

#include <algorithm>

namespace tsr::ViewEngine {
namespace {

constexpr size_t kWordBytes = 24;

uint64_t packedWord(const std::vector<uint8_t>& key, size_t word) {
  uint64_t out = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = 8 * word + i;
    out = (out << 8) | (at < key.size() ? key[at] : 0);
  }
  return out;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void TextPart::reserve(size_t rowCount) {
  rows.reserve(rowCount);
  for (auto& list : words) list.reserve(rowCount);
  plain.reserve(rowCount);
  foreignAt.reserve(rowCount);
  hashes.reserve(rowCount);
}

std::span<const uint8_t> TextPart::longKey(uint32_t row) const {
  const auto found = std::lower_bound(longRows.begin(), longRows.end(), row);
  if (found == longRows.end() || *found != row) return {};
  const size_t index = static_cast<size_t>(found - longRows.begin());
  const uint64_t begin = index == 0 ? 0 : longEnds[index - 1];
  return {longArena.data() + begin, static_cast<size_t>(longEnds[index] - begin)};
}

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
  if (!bytes || std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0x20 || b == 0x09; })) {
    part.blanks.push_back(row);
    return true;
  }
  buffer.clear();
  const int answer = collation.key(bytes, count, windows1252, buffer);
  if (answer < 0) part.foreign.push_back(row);
  part.rows.push_back(row);
  for (size_t k = 0; k < 3; ++k) part.words[k].push_back(packedWord(buffer, k));
  part.plain.push_back(answer == 1);
  part.foreignAt.push_back(answer < 0);
  // A foreign row's bytes so far are no key; only keyed rows keep theirs.
  if (answer >= 0 && buffer.size() > kWordBytes) {
    part.longRows.push_back(row);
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

TextPart mergeParts(std::vector<TextPart> parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::move(parts.front());
  TextPart merged;
  size_t rows = 0, longs = 0, arena = 0;
  for (const auto& part : parts) {
    rows += part.rows.size();
    longs += part.longRows.size();
    arena += part.longArena.size();
  }
  merged.reserve(rows);
  merged.longRows.reserve(longs);
  merged.longEnds.reserve(longs);
  merged.longArena.reserve(arena);
  for (auto& part : parts) {
    append(merged.rows, part.rows);
    for (size_t k = 0; k < 3; ++k) append(merged.words[k], part.words[k]);
    merged.plain.insert(merged.plain.end(), part.plain.begin(), part.plain.end());
    merged.foreignAt.insert(merged.foreignAt.end(), part.foreignAt.begin(), part.foreignAt.end());
    append(merged.hashes, part.hashes);
    append(merged.foreign, part.foreign);
    append(merged.blanks, part.blanks);
    const uint64_t shift = merged.longArena.size();
    append(merged.longRows, part.longRows);
    for (uint64_t end : part.longEnds) merged.longEnds.push_back(end + shift);
    append(merged.longArena, part.longArena);
    part = TextPart();  // its memory goes back as the merge goes on
  }
  return merged;
}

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
      if (byte == 0) return;
      into.push_back(byte);
    }
  }
}

}  // namespace tsr::ViewEngine
