#pragma once

// Dialect sniffing over the first 65,536 bytes of text: each candidate
// delimiter splits the sample into records with the record automaton, the
// most consistent split wins, and the winner's records give the title lines,
// the line ending, quoting and the header row.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/csv/dialect.h"

namespace tsr {

// Records above the table that are not part of it.
struct TitleLines {
  int64_t count = 0;
  int64_t end = 0;                  // text offset where the record after them starts
  std::vector<int64_t> delimiters;  // delimiter bytes in each title line
  bool legacyHasHeader = true;      // the header decision of records 0 and 1

  bool operator==(const TitleLines&) const = default;
};

// The records of a sniffing sample.
struct SampleRecords {
  // The sample start, then the end of every record (just after its line ending).
  std::vector<int64_t> boundaries;
  // Per record, the bytes that separated fields.
  std::vector<int64_t> delimiterCounts;
  // The last record ended with a line ending or at the end of the data.
  bool terminated = true;

  struct Score {
    int64_t modeFrequency = 0;
    int64_t recordsWithDelimiter = 0;
    int64_t modeCount = 0;
    auto operator<=>(const Score&) const = default;
  };

  int64_t recordCount() const { return static_cast<int64_t>(delimiterCounts.size()); }
  // Record i's content range without its line ending.
  std::pair<int64_t, int64_t> content(std::span<const uint8_t> text, int64_t i) const;
  // How consistently the delimiter splits the records: (frequency of the most
  // common count, records with a delimiter, that count).
  Score score() const;
};

struct SniffResult {
  Dialect dialect;
  TitleLines titles;

  bool operator==(const SniffResult&) const = default;
};

class CSVSniffer {
 public:
  // The text's first `count` bytes, the content starting at `start`.
  CSVSniffer(std::span<const uint8_t> text, int64_t count, int64_t start);

  // The dialect (with the given encoding and mark) and the title lines.
  SniffResult sniff(Dialect::Encoding encoding, bool hasBOM) const;

  // Runs the automaton over the sample [from, to) of data that ends at `end`.
  static SampleRecords sampleRecords(std::span<const uint8_t> text, int64_t from, int64_t to,
                                     int64_t end, uint8_t delimiter, uint8_t quote);
  // Title lines above the table: the first of the first eleven records with
  // two non-empty fields starts it, when the table has at least three columns.
  static int64_t titleLineCount(std::span<const uint8_t> text, const SampleRecords& records,
                                const Dialect& dialect);
  static bool isNumberLike(std::string_view field);

 private:
  // The candidate delimiter whose records score best, the first on a tie.
  std::pair<uint8_t, SampleRecords> bestDelimiter() const;
  Dialect::LineEnding lineEnding(const SampleRecords& records) const;
  // Every field of every record below the title lines is quoted.
  bool quotesAll(const SampleRecords& records, const Dialect& dialect, int64_t titles) const;
  // Record `at` reads as a header: a field that is not number-like, or a
  // field count unlike the next record's.
  bool looksLikeHeader(const SampleRecords& records, const Dialect& dialect, int64_t at) const;

  std::span<const uint8_t> text_;
  int64_t count_;
  int64_t start_;
  int64_t sampleEnd_;
};

}  // namespace tsr
