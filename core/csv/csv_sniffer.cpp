/*
 * Guesses how a text is laid out from a bounded sample at its start. Each candidate delimiter
 * splits the sample into records, and the best-scoring split is kept together with its delimiter.
 * The title line count is worked out next, because quoting and the header are judged from the
 * first record below the titles. The same record boundaries serve every later step, so the sample
 * is not split into records again once the delimiter is chosen.
 */
#include "core/csv/csv_sniffer.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/csv/field_cursor.h"
#include "core/csv/record_automaton.h"

namespace tsr {

namespace {

constexpr int64_t kSampleSize = 65536;
constexpr int64_t kTitleSearchRecords = 11;
constexpr uint8_t kQuote = 34;
constexpr auto kCandidates = Dialect::kDelimiters;

// The value seen most often, the larger value winning a tie.
int64_t modeOf(const std::map<int64_t, int64_t>& frequencies, int64_t* frequency = nullptr) {
  // An empty map gives 0 with frequency 0. For {3: 4, 5: 4} both values were seen four times and
  // the result is 5.
  int64_t mode = 0, best = 0;
  for (const auto& [value, seen] : frequencies) {
    if (seen >= best) {  // ascending keys: a later equal frequency is a larger value
      mode = value;
      best = seen;
    }
  }
  if (frequency) *frequency = best;
  return mode;
}

}  // namespace

// An unterminated last record keeps all its bytes, since its final byte is content. Otherwise one
// LF, CRLF or CR is removed: "a,b\r\n" at offset 0 gives {0, 3}. The check of to against from
// keeps a record holding only "\n" from reading the byte before it.
std::pair<int64_t, int64_t> SampleRecords::content(std::span<const uint8_t> text,
                                                   int64_t i) const {
  const int64_t from = boundaries[i];
  int64_t to = boundaries[i + 1];
  const bool last = i + 1 == recordCount();
  if ((last && !terminated) || to == from) return {from, to};
  if (text[to - 1] == '\n') {
    --to;
    if (to > from && text[to - 1] == '\r') --to;
  } else {
    --to;  // a bare CR
  }
  return {from, to};
}

// Records without the delimiter are left out; otherwise a delimiter that never occurs would look
// perfectly consistent. Scores compare field by field, frequency first: counts 2, 2, 0, 3 give (2,
// 3, 2).
SampleRecords::Score SampleRecords::score() const {
  std::map<int64_t, int64_t> frequencies;
  int64_t withDelimiter = 0;
  for (int64_t count : delimiterCounts) {
    if (count < 1) continue;
    ++frequencies[count];
    ++withDelimiter;
  }
  if (withDelimiter == 0) return {};
  int64_t frequency = 0;
  int64_t mode = modeOf(frequencies, &frequency);
  return {frequency, withDelimiter, mode};
}

SampleRecords CSVSniffer::sampleRecords(std::span<const uint8_t> text, int64_t from, int64_t to,
                                       int64_t end, uint8_t delimiter, uint8_t quote) {
  SampleRecords records;
  records.boundaries.push_back(from);
  if (from >= to) return records;

  const TransitionTable& table = recordTransitions();
  const ByteClasses classes = tsr::byteClasses(delimiter, quote);
  auto endRecord = [&](int64_t at, int64_t count) {
    records.boundaries.push_back(at);
    records.delimiterCounts.push_back(count);
  };
  uint8_t state = RecordState::fieldStart;
  int64_t count = 0;
  for (int64_t p = from; p < to; ++p) {
    const uint8_t entry = transitionEntry(table, state, classes[text[p]]);
    state = entry & kStateMask;
    // The record ended before this byte, which already belongs to the next one. If the byte is
    // itself a delimiter, the new record's count starts at 1 instead of 0.
    if (entry & kEndsBefore) {
      endRecord(p, count);
      count = (entry & kDelimiter) ? 1 : 0;
    } else if (entry & kDelimiter) {
      ++count;
    }
    if (entry & kEndsAfter) {
      endRecord(p + 1, count);
      count = 0;
    }
  }

  // At the real end of the data, a pending CR closes its record and leftover bytes form an
  // unterminated one. When the sample stops earlier, the record it cuts is dropped so that its
  // short count does not distort the score, unless it is the only record.
  if (to >= end) {
    if (state == RecordState::afterCR) {
      endRecord(end, count);
      count = 0;
    }
    records.terminated = records.boundaries.back() >= end;
    if (!records.terminated) endRecord(end, count);
  } else if (records.boundaries.size() == 1) {
    endRecord(to, count);
    records.terminated = false;
  }
  return records;
}

int64_t CSVSniffer::titleLineCount(std::span<const uint8_t> text, const SampleRecords& records,
                                  const Dialect& dialect) {
  const int64_t n = records.recordCount();
  int64_t start = -1;
  for (int64_t i = 0; i < std::min(n, kTitleSearchRecords); ++i) {
    auto [from, to] = records.content(text, i);
    std::vector<std::string> fields = dialect.fields(text, from, to);
    auto nonEmpty = std::count_if(fields.begin(), fields.end(),
                                  [](const std::string& f) { return !f.empty(); });
    if (nonEmpty >= 2) {
      start = i;
      break;
    }
  }
  // Covers both no record with two non-empty fields (-1) and a table that starts at once (0).
  if (start <= 0) return 0;
  std::map<int64_t, int64_t> fieldCounts;
  // Fields are delimiters plus one. With delimiter counts 0, 0, 3, 3 and the table starting at
  // record 2, the mode is 4 fields and the result is 2. A mode of two fields gives 0 title lines.
  for (int64_t i = start; i < n; ++i) ++fieldCounts[records.delimiterCounts[i] + 1];
  return modeOf(fieldCounts) >= 3 ? start : 0;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent, with nothing
// after them. ".5", "5." and "-1.2e+3" pass; "", ".", "1e", "1,000" and " 5" do not.
bool CSVSniffer::isNumberLike(std::string_view field) {
  size_t i = 0;
  const size_t n = field.size();
  auto isDigit = [&](size_t at) { return at < n && field[at] >= '0' && field[at] <= '9'; };
  auto skipSign = [&] {
    if (i < n && (field[i] == '+' || field[i] == '-')) ++i;
  };
  skipSign();
  int64_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (isDigit(i)) {
      ++digits;
    } else if (field[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < n && (field[i] == 'e' || field[i] == 'E')) {
    ++i;
    skipSign();
    if (!isDigit(i)) return false;
    while (isDigit(i)) ++i;
  }
  return i == n;
}

// start_ is declared before sampleEnd_, so the sample end is computed from the clamped start. A
// start beyond count gives an empty sample.
CSVSniffer::CSVSniffer(std::span<const uint8_t> text, int64_t count, int64_t start)
    : text_(text),
      count_(count),
      start_(std::min(start, count)),
      sampleEnd_(std::min(start_ + kSampleSize, count)) {}

std::pair<uint8_t, SampleRecords> CSVSniffer::bestDelimiter() const {
  uint8_t delimiter = kCandidates[0];
  SampleRecords records;
  SampleRecords::Score best;
  for (uint8_t candidate : kCandidates) {
    SampleRecords sample = sampleRecords(text_, start_, sampleEnd_, count_, candidate, kQuote);
    SampleRecords::Score score = sample.score();
    // The first candidate is taken even with a zero score, so records holds at least the start
    // boundary that sniff() reads. The strict comparison keeps the earlier candidate on a tie.
    if (candidate == kCandidates[0] || score > best) {
      delimiter = candidate;
      best = score;
      records = std::move(sample);
    }
  }
  return {delimiter, std::move(records)};
}

Dialect::LineEnding CSVSniffer::lineEnding(const SampleRecords& records) const {
  const int64_t n = records.recordCount();
  int64_t crlf = 0, cr = 0, lf = 0;
  for (int64_t i = 0; i < n; ++i) {
    // An unterminated record may end in a newline inside an open quoted field, which is not a line
    // ending.
    if (i + 1 == n && !records.terminated) break;
    const int64_t from = records.boundaries[i], to = records.boundaries[i + 1];
    if (to - from >= 2 && text_[to - 2] == '\r' && text_[to - 1] == '\n') {
      ++crlf;
    } else if (to > from && text_[to - 1] == '\r') {
      ++cr;
    } else if (to > from && text_[to - 1] == '\n') {
      ++lf;
    }
  }
  // CRLF wins a tie with CR but not with LF; CR has to beat both. Three CRLF against three LF
  // gives LF, as does a sample without line endings.
  if (crlf > lf && crlf >= cr) return Dialect::LineEnding::crlf;
  if (cr > crlf && cr > lf) return Dialect::LineEnding::cr;
  return Dialect::LineEnding::lf;
}

// A single field without a closing quote settles it as false, and so does having no record below
// the titles.
bool CSVSniffer::quotesAll(const SampleRecords& records, const Dialect& dialect,
                           int64_t titles) const {
  const int64_t n = records.recordCount();
  if (n <= titles) return false;
  for (int64_t i = titles; i < n; ++i) {
    auto [from, to] = records.content(text_, i);
    FieldCursor cursor(text_.data(), from, to, dialect.delimiter, dialect.quote);
    for (FieldSpan span; cursor.next(span);) {
      if (span.closeQuote < 0) return false;
    }
  }
  return true;
}

// With no following record the answer is true. An empty field is not number-like, so it also makes
// a header. An all-number record such as "2020,2021" is data above "1,2" but a header above
// "1,2,3".
bool CSVSniffer::looksLikeHeader(const SampleRecords& records, const Dialect& dialect,
                                 int64_t at) const {
  if (at + 1 >= records.recordCount()) return true;
  auto [from, to] = records.content(text_, at);
  std::vector<std::string> first = dialect.fields(text_, from, to);
  for (const std::string& field : first) {
    if (!isNumberLike(field)) return true;
  }
  auto [nextFrom, nextTo] = records.content(text_, at + 1);
  return first.size() != dialect.fields(text_, nextFrom, nextTo).size();
}

SniffResult CSVSniffer::sniff(Dialect::Encoding encoding, bool hasBOM) const {
  auto [delimiter, records] = bestDelimiter();
  SniffResult result;
  Dialect& dialect = result.dialect;
  // The line ending, header and quoting values here are provisional. The delimiter and quote must
  // be in place first, because the steps below split fields with this dialect.
  dialect = Dialect(encoding, hasBOM, delimiter, kQuote, Dialect::LineEnding::lf, true, false);
  const int64_t titleCount = titleLineCount(text_, records, dialect);
  dialect.lineEnding = lineEnding(records);
  dialect.quoteAll = quotesAll(records, dialect, titleCount);
  dialect.hasHeader = looksLikeHeader(records, dialect, titleCount);

  TitleLines& titles = result.titles;
  titles.count = titleCount;
  // In range even for an empty sample: the count is then 0 and boundaries still holds the start.
  titles.end = records.boundaries[titleCount];
  titles.delimiters.assign(records.delimiterCounts.begin(),
                           records.delimiterCounts.begin() + titleCount);
  titles.legacyHasHeader = looksLikeHeader(records, dialect, 0);
  return result;
}

}  // namespace tsr
