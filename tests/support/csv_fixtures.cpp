/*
 * Builds CSV input for tests and scans it in the simplest way, one byte at a time, to give plain
 * results to compare with. The generator makes repeatable text full of awkward quotes and mixed
 * line ends. The scan follows the transition table of CSVFile and records each row end with its
 * delimiter count, and the index derives row starts and the widest row from that.
 */
#include "tests/support/csv_fixtures.h"

namespace tsr::testing {

std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::shared_ptr<const CSVFile> openText(std::string_view text) {
  return CSVFile::open(bytesOf(text));
}

std::string generatedCSV(uint64_t seed, size_t bytes) {
  // The same seed gives the same text. Adding 1 gives seed 0 a nonzero state, because the xorshift
  // steps below can never leave zero.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  auto next = [&](uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  static const char* kPieces[] = {"a", "bc", "12.5", "x y", "\"q\"", "\"a,b\"", "\"l1\nl2\"",
                                  "\"cr\r\nin\"", "\"\"\"d\"\"\"", "e\"f", "\"open\"x", ""};
  static const char* kEnds[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r"};
  std::string out = "id,name,value\n";
  while (out.size() < bytes) {
    const int fields = 1 + static_cast<int>(next(5));
    for (int f = 0; f < fields; ++f) {
      if (f) out += ',';
      out += kPieces[next(sizeof kPieces / sizeof *kPieces)];
    }
    out += kEnds[next(sizeof kEnds / sizeof *kEnds)];
  }
  return out;
}

PlainScan plainScan(const CSVFile& file, int64_t from, int64_t to, uint8_t state) {
  PlainScan r;
  const auto& t = CSVFile::transitions();
  const auto& classes = file.classes();
  const uint8_t* text = file.text().data();
  uint8_t s = state;
  int64_t count = 0;
  for (int64_t p = from; p < to; ++p) {
    const uint8_t e = t[s * 8 + classes[text[p]]];
    s = e & 7;
    // Here the row ended before this byte, so the byte already belongs to the next row and its
    // delimiter, if it is one, starts the new count at 1. With 0x20 the byte still belongs to the
    // ending row, so the end is p + 1.
    if (e & 0x08) {
      r.ends.push_back(p);
      r.counts.push_back(count);
      count = (e & 0x10) ? 1 : 0;
    } else {
      if (e & 0x10) ++count;
      if (e & 0x20) {
        r.ends.push_back(p + 1);
        r.counts.push_back(count);
        count = 0;
      }
    }
  }
  r.tail = count;
  r.finalState = s;
  return r;
}

PlainIndex plainIndex(const CSVFile& file) {
  const int64_t size = static_cast<int64_t>(file.text().size());
  PlainScan scan = plainScan(file, file.contentStart(), size, 0);
  PlainIndex r;
  r.starts.push_back(file.contentStart());
  auto offer = [&](int64_t count, int64_t end) {
    // Rows that end within the titles are not considered. Equal counts replace the earlier row, so
    // counts of 2, 3, 3, 1 leave row 2, counted from 0, as the last widest. The index is taken
    // before the push below, while the newest start is still this row's own.
    if (file.titles().end < end && count >= r.delimiters) {
      r.delimiters = count;
      r.last = static_cast<int64_t>(r.starts.size()) - 1;
    }
    r.starts.push_back(end);
  };
  for (size_t i = 0; i < scan.ends.size(); ++i) offer(scan.counts[i], scan.ends[i]);
  if (scan.finalState == 4) offer(scan.tail, size);
  if (r.starts.back() < size) {
    r.lastTerminated = false;
    offer(scan.tail, size);
  }
  return r;
}

}  // namespace tsr::testing
