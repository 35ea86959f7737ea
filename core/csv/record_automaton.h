#pragma once

// The record automaton: five states over five byte classes, the one machine
// behind every record scanner (the sniffer, previews, the parallel indexer).

#include <array>
#include <cstdint>

namespace tsr {

// Byte classes; 5..7 exist only as (unused) columns of the transition table.
struct ByteClass {
  enum : uint8_t { other = 0, quote = 1, delimiter = 2, cr = 3, lf = 4 };
};
using ByteClasses = std::array<uint8_t, 256>;

struct RecordState {
  enum : uint8_t {
    fieldStart = 0,     // start of data, after a delimiter or a line ending
    unquoted = 1,       // inside an unquoted field
    quoted = 2,         // inside a quoted field
    quoteInQuoted = 3,  // a quote inside a quoted field: closes it or starts a doubled quote
    afterCR = 4,        // a CR outside quotes; an LF next makes CRLF
  };
  static constexpr int count = 5;
};

// A transition entry: next state in the low three bits, plus flags.
inline constexpr uint8_t kStateMask = 0x07;
inline constexpr uint8_t kEndsBefore = 0x08;  // a record ended just before this byte (bare CR)
inline constexpr uint8_t kDelimiter = 0x10;   // this byte separates two fields
inline constexpr uint8_t kEndsAfter = 0x20;   // this byte is an LF that ends a record

inline constexpr int kClassColumns = 8;
using TransitionTable = std::array<uint8_t, RecordState::count * kClassColumns>;

// The 40-entry table, row = state, column = class; built once, never changes.
const TransitionTable& recordTransitions();

// 256 entries: CR 3, LF 4, then delimiter 2, then quote 1 (a later one wins).
ByteClasses byteClasses(uint8_t delimiter, uint8_t quote);

inline uint8_t transitionEntry(const TransitionTable& table, uint8_t state, uint8_t byteClass) {
  return table[state * kClassColumns + byteClass];
}

}  // namespace tsr
