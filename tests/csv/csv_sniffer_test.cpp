/*
 * Tests how a dialect is guessed from sample text, from the bottom up. Sample records are first
 * split with quotes respected and their delimiters counted, then each candidate delimiter's counts
 * are reduced to a score that can be compared. The sniffer cases build on this to check the chosen
 * delimiter, line ending, header, quoting and title lines. Further tests cover the number check
 * behind header detection and the byte classes that record splitting works with.
 */
#include "core/csv/csv_sniffer.h"

#include <gtest/gtest.h>

#include "core/csv/csv_file.h"

namespace tsr {
namespace {

using LE = Dialect::LineEnding;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// The boundaries hold the start of the first record and then the end of each one, so there is one
// more of them than there are counts. Empty text has the single boundary 0 and no counts.
struct RecordsCase {
  std::string name;
  std::string text;
  int64_t to;  // sample end; -1 for the whole text
  std::vector<int64_t> boundaries;
  std::vector<int64_t> counts;
  bool terminated;
};

TEST(SampleRecordsTest, SplitsRecordsWithTheAutomaton) {
  // A sample that stops short drops its partial last record: with the end at 9, "a,b\nc,d\ne,f"
  // keeps only the records ending at 4 and 8. If no record ends inside the sample, the cut piece
  // is kept as one unterminated record. A CR on the sample's last byte ends a record only when the
  // text ends there too, since an LF might follow.
  const RecordsCase cases[] = {
      {"lf and unterminated rest", "a,b\nc", -1, {0, 4, 5}, {1, 0}, false},
      {"crlf", "a,b\r\nc,d\r\n", -1, {0, 5, 10}, {1, 1}, true},
      {"bare cr", "a\rb,c", -1, {0, 2, 5}, {0, 1}, false},
      {"bare cr then delimiter", "a\r,b\n", -1, {0, 2, 5}, {0, 1}, true},
      {"final cr ends a record", "a,b\r", -1, {0, 4}, {1}, true},
      {"cr cr lf", "a\r\r\n", -1, {0, 2, 4}, {0, 0}, true},
      {"quoted line ending and delimiter", "\"a\nb,c\",d\ne\n", -1, {0, 10, 12}, {1, 0}, true},
      {"doubled quote", "\"a\"\"b\",c\n", -1, {0, 9}, {1}, true},
      {"quote inside unquoted", "a\"b,c\n", -1, {0, 6}, {1}, true},
      {"quote closes then unquoted", "\"a\"b,c\n", -1, {0, 7}, {1}, true},
      {"partial record dropped", "a,b\nc,d\ne,f", 9, {0, 4, 8}, {1, 1}, true},
      {"no record inside the sample", "a,b,c,d\n", 5, {0, 5}, {2}, false},
      {"sample ending on a cr", "a\rb\n", 2, {0, 2}, {0}, false},
      {"empty", "", -1, {0}, {}, true},
      {"blank lines", "\n\n", -1, {0, 1, 2}, {0, 0}, true},
  };
  for (const auto& c : cases) {
    auto text = bytesOf(c.text);
    const int64_t end = static_cast<int64_t>(text.size());
    SampleRecords r = CSVSniffer::sampleRecords(text, 0, c.to < 0 ? end : c.to, end, ',', '"');
    EXPECT_EQ(r.boundaries, c.boundaries) << c.name;
    EXPECT_EQ(r.delimiterCounts, c.counts) << c.name;
    EXPECT_EQ(r.terminated, c.terminated) << c.name;
  }
}

TEST(SampleRecordsTest, ContentStripsTheLineEnding) {
  auto text = bytesOf("a\r\nb\rc\n\r\nd");
  SampleRecords r = CSVSniffer::sampleRecords(text, 0, 10, 10, ',', '"');
  ASSERT_EQ(r.recordCount(), 5);
  // The fourth record, at 7, holds only CRLF, so its content is empty but still has a position.
  // The last one has no line ending to strip.
  const std::pair<int64_t, int64_t> expected[] = {{0, 1}, {3, 4}, {5, 6}, {7, 7}, {9, 10}};
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(r.content(text, i), expected[i]) << i;
}

TEST(SampleRecordsTest, ScoreIsModeFrequencyThenRecordsThenCount) {
  SampleRecords r;
  // The counts 2 and 3 both occur twice, so the frequency is 2 and the larger count, 3, is taken.
  // Five of the six records contain a delimiter; the one with 0 does not add to the second value.
  r.delimiterCounts = {2, 2, 3, 3, 0, 1};
  EXPECT_EQ(r.score(), (SampleRecords::Score{2, 5, 3}));  // a tie goes to the larger count
  r.delimiterCounts = {0, 0};
  EXPECT_EQ(r.score(), (SampleRecords::Score{0, 0, 0}));
}

struct SniffCase {
  std::string name;
  std::string text;
  uint8_t delimiter;
  LE lineEnding;
  bool hasHeader;
  bool quoteAll;
  int64_t titleCount;
  bool legacyHasHeader;
};

TEST(SnifferTest, DetectsTheDialect) {
  // When comma and semicolon score the same, comma wins, and CRLF wins a tie with CR. A line
  // without delimiters counts as a title above three columns but not above two. A first record of
  // numbers means no header, but only if a second record with the same number of fields backs it
  // up; a lone "1,2" still counts as a header.
  const SniffCase cases[] = {
      {"semicolon", "a;b;c\n1;2;3\n4;5;6\n", ';', LE::lf, true, false, 0, true},
      {"comma and semicolon tie", "a,b;c\nd,e;f\n", ',', LE::lf, true, false, 0, true},
      {"one column", "a\nb\nc\n", ',', LE::lf, true, false, 0, true},
      {"tab", "a\tb\n1\t2\n", '\t', LE::lf, true, false, 0, true},
      {"pipe", "a|b|c\n1|2|3\n", '|', LE::lf, true, false, 0, true},
      {"numbers only", "1,2\n3,4\n5,6\n", ',', LE::lf, false, false, 0, false},
      {"text in the first record", "x,2\n3,4\n", ',', LE::lf, true, false, 0, true},
      {"different field counts", "1,2\n3\n", ',', LE::lf, true, false, 0, true},
      {"single record", "1,2", ',', LE::lf, true, false, 0, true},
      {"title over three columns", "Title\nx,y,z\n1,2,3\n4,5,6\n", ',', LE::lf, true, false, 1, true},
      {"title over numbers", "Report\n1,2,3\n4,5,6\n7,8,9\n", ',', LE::lf, false, false, 1, true},
      {"title over two columns", "Title\nx,y\n1,2\n", ',', LE::lf, true, false, 0, true},
      {"crlf wins", "a,b\r\nc,d\r\ne,f\n", ',', LE::crlf, true, false, 0, true},
      {"cr", "a,b\rc,d\r", ',', LE::cr, true, false, 0, true},
      {"crlf ties cr", "a,b\r\nc,d\re,f", ',', LE::crlf, true, false, 0, true},
      {"no line ending", "a,b", ',', LE::lf, true, false, 0, true},
      {"all quoted", "\"a\",\"b\"\n\"1\",\"2\"\n", ',', LE::lf, true, true, 0, true},
      {"all quoted with a blank line", "\"a\",\"b\"\n\n\"1\",\"2\"\n", ',', LE::lf, true, false, 0, true},
      {"quoted delimiters", "\"a;b\";\"c,d\"\n\"1,5\";\"2;5\"\n", ';', LE::lf, true, true, 0, true},
      {"number-like header", "1.5e3,-.5\n2,3\n", ',', LE::lf, false, false, 0, false},
      {"empty", "", ',', LE::lf, true, false, 0, true},
  };
  for (const auto& c : cases) {
    auto text = bytesOf(c.text);
    // The encoding and the mark are passed in, not detected, so these cases test only what is read
    // from the text.
    auto [dialect, titles] = CSVSniffer(text, static_cast<int64_t>(text.size()), 0)
                                 .sniff(Dialect::Encoding::utf8, false);
    EXPECT_EQ(dialect.delimiter, c.delimiter) << c.name;
    EXPECT_EQ(dialect.quote, '"') << c.name;
    EXPECT_EQ(dialect.lineEnding, c.lineEnding) << c.name;
    EXPECT_EQ(dialect.hasHeader, c.hasHeader) << c.name;
    EXPECT_EQ(dialect.quoteAll, c.quoteAll) << c.name;
    EXPECT_EQ(titles.count, c.titleCount) << c.name;
    // This flag can differ from hasHeader: for "Report" above rows of numbers it is true, while
    // hasHeader is false because the first record below the title is numeric.
    EXPECT_EQ(titles.legacyHasHeader, c.legacyHasHeader) << c.name;
  }
}

TEST(SnifferTest, TitleLinesRecordTheirEndAndDelimiters) {
  auto file = CSVFile::open(bytesOf("\xEF\xBB\xBFSales report,\nQ1\na,b,c\n1,2,3\n4,5,6\n"));
  // The end is an offset into the text, mark included: 3 bytes of mark, 14 for the first line and
  // 3 for "Q1". The trailing comma gives the first title line one delimiter, still fewer than the
  // table's two.
  EXPECT_EQ(file->titles(), (TitleLines{2, 3 + 17, {1, 0}, true}));
  auto plain = CSVFile::open(bytesOf("\xEF\xBB\xBF" "a,b\n"));
  // Without title lines the end is the start of the content, not 0.
  EXPECT_EQ(plain->titles(), (TitleLines{0, 3, {}, true}));
}

TEST(SnifferTest, SniffsOnlyTheFirst65536BytesOfText) {
  std::string text;
  while (text.size() < 65536) text += "a;b;c\n";
  for (int i = 0; i < 5000; ++i) text += "1,2,3,4\n";
  auto file = CSVFile::open(bytesOf(text));
  EXPECT_EQ(file->dialect().delimiter, ';');
}

TEST(SnifferTest, ReadsUTF16AndWindows1252Text) {
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  // Each byte becomes one little-endian unit with a zero high byte, which works because code
  // points up to 0xFF equal their Latin-1 bytes.
  for (char ch : std::string("N\xE9;b\r\n1;2\r\n")) {
    utf16.push_back(static_cast<uint8_t>(ch));
    utf16.push_back(0);
  }
  auto file = CSVFile::open(utf16);
  EXPECT_EQ(file->dialect(), Dialect(Dialect::Encoding::utf16LE, true, ';', '"', LE::crlf, true, false));
  // 0xE9 followed by a line feed is not valid UTF-8, so the text reads as windows-1252. Its first
  // line has no delimiter above three columns and becomes a title.
  auto w = CSVFile::open(bytesOf("Caf\xE9\n\xE9,\x80,x\n1,2,3\n4,5,6\n"));
  EXPECT_EQ(w->dialect().encoding, Dialect::Encoding::windows1252);
  EXPECT_EQ(w->titles().count, 1);
}

TEST(SnifferTest, NumberLikeFields) {
  // Digits may be missing on one side of the point but not on both, and an exponent needs at least
  // one digit. Spaces, grouping commas and a second sign or point are refused.
  const std::pair<const char*, bool> cases[] = {
      {"12", true},    {"12.", true},     {".5", true},   {"-.5", true},  {"+1e10", true},
      {"1E-3", true},  {"0.25e+2", true}, {".", false},   {"", false},    {"1,000", false},
      {" 1", false},   {"1e", false},     {"e5", false},  {"1.2.3", false}, {"--1", false},
      {"1e+", false},  {"-", false},      {"1e5.2", false}, {"x1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CSVSniffer::isNumberLike(text), expected) << text;
}

TEST(ByteClassesTest, LaterEntriesWin) {
  ByteClasses classes = CSVFile::byteClasses(',', '"');
  EXPECT_EQ(classes['\r'], ByteClass::cr);
  EXPECT_EQ(classes['\n'], ByteClass::lf);
  EXPECT_EQ(classes[','], ByteClass::delimiter);
  EXPECT_EQ(classes['"'], ByteClass::quote);
  EXPECT_EQ(classes['a'], ByteClass::other);
  // The delimiter is entered after the line endings, so it replaces the line feed's class here.
  EXPECT_EQ(CSVFile::byteClasses('\n', '"')['\n'], ByteClass::delimiter);
  // The quote is entered last and wins when both roles share a byte.
  EXPECT_EQ(CSVFile::byteClasses(';', ';')[';'], ByteClass::quote);
  // Compares addresses, so the file class must hand out the one shared table and not a copy of it.
  EXPECT_EQ(&CSVFile::transitions(), &recordTransitions());
}

}  // namespace
}  // namespace tsr
