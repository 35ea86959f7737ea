#pragma once

// The record index: what scanning one byte range of a file's text gives, and
// the state maps that let the ranges of a parallel scan be stitched exactly
// as one sequential scan reads the text.

#include <array>
#include <cstdint>
#include <vector>

namespace tsr {

class CSVTable;

// The records of one range, scanned from a known start state.
struct ChunkRecords {
  // The end of every record that ends inside the range (where the next starts).
  std::vector<int64_t> ends;
  // Delimiters counted here for the record that ends first; -1 when none ends.
  int64_t head = -1;
  // That first record ends after the title lines; true when none ends.
  bool headCounts = true;
  // The highest count among the other records ending here after the title lines.
  int64_t maxMiddle = -1;
  // Position in ends of the record with maxMiddle (the last on a tie); -1 when none.
  int64_t widest = -1;
  // Delimiters counted here for the record still open at the end.
  int64_t tail = 0;
  uint8_t finalState = 0;
};

// Entry s: the state a range ends in when scanned from state s.
using StateMap = std::array<uint8_t, 5>;

// Every state map a run of bytes can produce, built once per process.
struct StateMaps {
  // Identifiers x 8 classes: compose[i * 8 + c] is map i followed by one byte of class c.
  std::vector<uint16_t> compose;
  std::vector<StateMap> maps;
  uint16_t identity = 0;

  // For the fast scans, which step once per byte of a nonzero class: a step
  // is a symbol (afterRun << 3 | class), afterRun meaning one byte of class
  // "other" came first. symbolStep[i * 16 + symbol] is map i after a symbol;
  // pairStep[i * 256 + first * 16 + second] after two.
  std::vector<uint16_t> symbolStep;
  std::vector<uint16_t> pairStep;

  static const StateMaps& shared();
};

// The table that shows nothing yet: the empty file, previewed with 0 records.
const CSVTable& emptyTable();

}  // namespace tsr
