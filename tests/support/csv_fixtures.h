#pragma once

// Shared by the CSV tests: generated files and the plain byte-by-byte record
// automaton that the fast scanners must agree with.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"

namespace tsr::testing {

std::vector<uint8_t> bytesOf(std::string_view text);
std::shared_ptr<const CSVFile> openText(std::string_view text);

// A deterministic CSV text of about `bytes` bytes that exercises the automaton:
// quoted fields with delimiters, doubled quotes and line breaks, CRLF, bare CR,
// empty records and stray quotes, in proportions set by the seed.
std::string generatedCSV(uint64_t seed, size_t bytes);

// What the plain automaton reads in text[from, to) from a start state.
struct PlainScan {
  std::vector<int64_t> ends;
  std::vector<int64_t> counts;  // delimiters of each ended record
  int64_t tail = 0;
  uint8_t finalState = 0;
};
PlainScan plainScan(const CSVFile& file, int64_t from, int64_t to, uint8_t state);

// Record starts, last-terminated flag and widths of a whole file by the plain
// automaton, as a sequential reader sees them.
struct PlainIndex {
  std::vector<int64_t> starts;
  bool lastTerminated = true;
  int64_t delimiters = -1;
  int64_t last = -1;
};
PlainIndex plainIndex(const CSVFile& file);

// A table's dialect, for a test that reads its file under another one.
struct TableAccess {
  static Dialect& dialect(CSVTable& table) { return table.dialect_; }
};

}  // namespace tsr::testing
