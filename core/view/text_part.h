#pragma once

// What a run of rows of a text column contributes to its text order: each
// row's class (blank, foreign: no collation key, keyed; plain when all its
// characters are ASCII), the first 24 key bytes packed into three words so
// that rows sort as integers, the whole key where it is longer, and a hash
// of the bytes that tells identical cells apart without decoding them.
// Parts of consecutive row ranges merge into the part of the whole column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/view/text_collation.h"
#include "core/view/view_engine.h"

namespace tsr::ViewEngine {

struct TextPart {
  std::vector<uint32_t> rows;                   // keyed and foreign rows, ascending
  std::array<std::vector<uint64_t>, 3> words;   // parallel to rows; key bytes 8k..8k+7, high first
  std::vector<bool> plain;                      // parallel to rows
  std::vector<bool> foreignAt;                  // parallel to rows
  std::vector<uint64_t> hashes;                 // parallel to rows
  std::vector<uint32_t> foreign;                // ascending
  std::vector<uint32_t> blanks;                 // ascending
  // Keys longer than 24 bytes: the rows ascending, each key's end in one
  // arena of bytes (ten million small arrays would cost more than the keys).
  std::vector<uint32_t> longRows;
  std::vector<uint64_t> longEnds;
  std::vector<uint8_t> longArena;

  void reserve(size_t rowCount);
  // The whole key of a row with a long key; empty when the row has none.
  std::span<const uint8_t> longKey(uint32_t row) const;
};

// FNV-1a over the bytes as they were visited.
uint64_t textHash(const uint8_t* bytes, size_t count);

// Takes one cell into the part. `windows1252` reads its bytes as that code
// page (a raw field of such a table). `buffer` is reused from cell to cell.
// Returns true, so that a cell walk goes on.
bool textCell(TextPart& part, uint32_t row, const uint8_t* bytes, size_t count, bool windows1252,
              const TextCollation& collation, std::vector<uint8_t>& buffer);

// The part of one chunk of a column under its lookup: raw fields of a
// windows-1252 table read as that code page, edited texts as UTF-8.
TextPart textPart(const CSVTable& table, const Overlay::ColumnLookup& lookup, Chunk chunk,
                  const TextCollation& collation);

// The part of listed rows (ascending) of a column under its lookup, read as
// textPart reads them.
TextPart textPart(const CSVTable& table, const Overlay::ColumnLookup& lookup, std::span<const uint32_t> rows,
                  const TextCollation& collation);

// The parts of consecutive row ranges, in row order, as one, joined on the
// executor's threads.
TextPart mergeParts(std::vector<TextPart> parts, Executor& executor = ThreadPool::shared());

// The full key of a position of a part: its long key, or its words' bytes up
// to the first zero byte. Written into `into`, which is emptied first.
void fullKey(const TextPart& part, size_t position, std::vector<uint8_t>& into);

}  // namespace tsr::ViewEngine
