/*
 * Checks the field walk over an indexed table against slower or independent readings of the same
 * records. Small literal cases fix the rules for quotes, line endings and missing fields, and
 * seeded random files then compare the walk with a plain splitter, with one scan per column and
 * with cells read alone. Tables are indexed first and given a comma and a double quote afterwards,
 * so the expected fields rest on known separators. The random generators have constant seeds, so a
 * failing round can be repeated.
 */
#include "core/csv/field_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/csv/column_scan.h"
#include "core/foundation/task.h"
#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

// The delimiter and quote are overwritten after the layout is applied, so whatever the index chose
// for a tiny or random text has no say in how the walk splits it.
CSVTable tableOf(std::string_view text, bool hasHeader = false) {
  CSVTable table = blockOn(testing::openText(text)->index()).withLayout(0, hasHeader);
  testing::TableAccess::dialect(table).delimiter = ',';
  testing::TableAccess::dialect(table).quote = '"';
  return table;
}

// The fields of record i, read byte by byte from the rules of a raw field
// walk: the line ending dropped from the record's bytes, then each field
// quoted or not, a quote closing only when not doubled, bytes after a closing
// quote kept, an unclosed quote running to the record end.
std::vector<std::string> plainFields(const CSVTable& table, int64_t i) {
  const auto text = table.source()->text();
  const auto& starts = *table.starts();
  int64_t from = starts[static_cast<size_t>(i)];
  // The starts hold one entry more than there are records, so i + 1 is readable for the last
  // record too. The caller must pass i below the record count.
  int64_t to = starts[static_cast<size_t>(i) + 1];
  const bool last = i + 1 == table.recordCount();
  // A last record without a terminator keeps its final byte; otherwise "a,b" would be cut to "a,".
  // For the rest, LF, CR LF or a single CR is dropped, and a CR before the ending goes only when
  // an LF followed it.
  if (to > from && !(last && !table.lastTerminated())) {
    if (text[to - 1] == '\n') {
      --to;
      if (to > from && text[to - 1] == '\r') --to;
    } else {
      --to;
    }
  }
  std::string record(text.begin() + from, text.begin() + to);
  std::vector<std::string> fields;
  size_t p = 0;
  const size_t n = record.size();
  // Each turn reads one field from p. After a trailing delimiter p equals n, and the unquoted
  // branch then adds one empty field before returning, so "a," gives "a" and "".
  for (;;) {
    std::string content;
    if (p < n && record[p] == '"') {
      size_t q = p + 1;
      bool closed = false;
      while (q < n) {
        if (record[q] == '"') {
          // A doubled quote must be tested before a closing one. In "a""b" the quote at offset 2
          // is followed by another, so one quote is kept and reading goes on at offset 4; the
          // quote at offset 5 has no partner and closes the field.
          if (q + 1 < n && record[q + 1] == '"') {
            content += '"';
            q += 2;
            continue;
          }
          closed = true;
          ++q;
          break;
        }
        content += record[q++];
      }
      // An unclosed quote has consumed every remaining byte, delimiters included, so no field can
      // follow it.
      if (!closed) {
        fields.push_back(content);
        return fields;
      }
      while (q < n && record[q] != ',') content += record[q++];
      fields.push_back(content);
      // Here q is either the record end or a delimiter. Only a delimiter starts another field, one
      // byte further on.
      if (q == n) return fields;
      p = q + 1;
    } else {
      while (p < n && record[p] != ',') content += record[p++];
      fields.push_back(content);
      if (p == n) return fields;
      ++p;
    }
  }
}

// Returns the field's content, or nullopt when the walk passes a null pointer. An empty field
// comes with a pointer that is not null and a count of 0, so the two stay apart. It also checks
// that the body runs exactly once for the row, even when nothing is there.
std::optional<std::string> walked(const CSVTable& table, int64_t row, int64_t column) {
  std::optional<std::string> out;
  int calls = 0;
  visitFields(table, column, row, row + 1, [&](int64_t r, const uint8_t* bytes, int64_t count) {
    EXPECT_EQ(r, row);
    ++calls;
    if (bytes) out = std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    return true;
  });
  EXPECT_EQ(calls, 1);
  return out;
}

TEST(FieldWalkTest, FieldsOfTheRawWalk) {
  struct Case {
    const char* record;
    int64_t column;
    // An empty string means the field exists without content, while nullopt means the record has
    // no such column.
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {"a,b,\n", 2, ""},
      {"a,b,\n", 3, std::nullopt},
      {"\"a\"\"b\",c\n", 0, "a\"b"},
      {"\"ab\"x,c\n", 0, "abx"},
      // An open quote takes the line break into the record, so these end the file.
      {"\"ab,c", 0, "ab,c"},
      {"\"ab,c", 1, std::nullopt},
      {"a\"b,c\n", 0, "a\"b"},
      {"\"a,b\"\n", 0, "a,b"},
      {"x,\"\"\n", 1, ""},
      {"x,\"", 1, ""},
      {"a,b\r\n", 1, "b"},
      {"a,b\r", 1, "b"},
      {"a,b", 1, "b"},
      {"\n", 0, ""},
      {"\n", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const CSVTable table = tableOf(c.record);
    EXPECT_EQ(walked(table, 0, c.column), c.field) << c.record << " column " << c.column;
  }
  const CSVTable table = tableOf("a\nb\n");
  // Rows 2 and 7 lie past the two records, yet the body is still called once for each, with no
  // bytes.
  EXPECT_EQ(walked(table, 2, 0), std::nullopt);
  EXPECT_EQ(walked(table, 7, 0), std::nullopt);
}

TEST(FieldWalkTest, RandomRecordsAgreeWithAPlainSplitter) {
  // Quotes, doubled quotes, delimiters, CR inside and outside quotes, and
  // every line ending, so that records also cross lines inside quotes.
  const std::string alphabet[] = {"a", "bc", ",", "\"", "\"\"", "\r", " ", "\xC3\xA9"};
  const std::string endings[] = {"\n", "\r\n", "\r"};
  // The constant seed makes every run produce the same files.
  std::mt19937 random(23);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int records = 1 + static_cast<int>(random() % 12);
    for (int r = 0; r < records; ++r) {
      const int pieces = static_cast<int>(random() % 10);
      for (int k = 0; k < pieces; ++k) text += alphabet[random() % std::size(alphabet)];
      // Records before the last always get an ending. The last gets one about half the time, so
      // both terminated and unterminated files occur.
      if (r + 1 < records || random() % 2) text += endings[random() % std::size(endings)];
    }
    const bool header = random() % 4 == 0;
    const CSVTable table = tableOf(text, header);
    // Rows count from the first data record while plainFields takes record numbers, so a header
    // shifts the two by one.
    const int64_t first = table.firstDataRecord();
    // The two extra rows have no expected fields, so every column asked of them must be nullopt
    // and the single pass must not call its body at all.
    for (int64_t row = 0; row < table.dataRecordCount() + 2; ++row) {
      std::vector<std::string> expected;
      if (row < table.dataRecordCount()) expected = plainFields(table, first + row);
      for (int64_t column = 0; column <= static_cast<int64_t>(expected.size()) + 1; ++column) {
        const auto want = column < static_cast<int64_t>(expected.size())
                              ? std::optional<std::string>(expected[static_cast<size_t>(column)])
                              : std::nullopt;
        ASSERT_EQ(walked(table, row, column), want)
            << "round " << round << " row " << row << " column " << column;
      }
      // One pass over the record sees the same fields.
      std::vector<std::string> seen;
      FieldWalk walk(table);
      walk.fields(row, INT64_MAX, [&](int64_t column, const uint8_t* bytes, int64_t count) {
        EXPECT_EQ(column, static_cast<int64_t>(seen.size()));
        seen.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        return true;
      });
      ASSERT_EQ(seen, expected) << "round " << round << " row " << row;
    }
  }
}

TEST(FieldWalkTest, ListsInListOrderAndAStopEndsTheWalk) {
  const CSVTable table = tableOf("0\n1\n2\n3\n4\n5\n");
  std::vector<int64_t> rows;
  std::string fields;
  // Row 9 does not exist and row 1 appears twice. The list is neither sorted nor freed of
  // duplicates, so the fields read "41-1" with a dash for the missing row.
  const std::vector<uint32_t> list = {4, 1, 9, 1};
  visitFields(table, 0, list, [&](int64_t row, const uint8_t* bytes, int64_t count) {
    rows.push_back(row);
    fields += bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)) : "-";
    return true;
  });
  EXPECT_EQ(rows, (std::vector<int64_t>{4, 1, 9, 1}));
  EXPECT_EQ(fields, "41-1");

  int calls = 0;
  // The body returns false on its third call, so rows 3 to 5 are not visited.
  visitFields(table, 0, 0, 6, [&](int64_t, const uint8_t*, int64_t) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
}

// Cells of every kind, some quoted, so that random columns reach every field.
const std::vector<std::string> kPool = {
    "",     "12",   "-3.25", "\"1,234.5\"", "1e5",        "7%",         "$4",   "n/a",
    "yes",  "USD",  "EUR",   "2024-03-05", "05/03/2024", "25/03/2024", "word", "\"a \"\"b\"\"\"",
};

TEST(FieldWalkTest, OnePassOverEveryColumnEqualsOneScanPerColumn) {
  std::mt19937 random(19);
  for (int round = 0; round < 30; ++round) {
    const int columns = 1 + static_cast<int>(random() % 7);
    std::vector<std::pair<size_t, size_t>> windows;
    for (int c = 0; c < columns; ++c) {
      const size_t width = 1 + random() % kPool.size();
      // Each column draws its cells from one stretch of the pool, so some columns hold a single
      // kind of value and others a mix. The start is limited so that the stretch fits: a width of
      // 16 can only start at 0.
      windows.emplace_back(random() % (kPool.size() - width + 1), width);
    }
    const int rows = 1 + static_cast<int>(random() % 2000);
    std::string text;
    for (int r = 0; r < rows; ++r) {
      // The count runs from 1 to columns + 1 and the loop stops at columns. With 3 columns, draws
      // of 3 and 4 both give a full row, while 1 and 2 give short ones.
      const int fields = 1 + static_cast<int>(random() % (columns + 1));
      for (int c = 0; c < fields && c < columns; ++c) {
        if (c) text += ',';
        text += kPool[windows[c].first + random() % windows[c].second];
      }
      text += '\n';
    }
    const CSVTable table = tableOf(text).grown(rows + 3, columns);
    for (bool scanAll : {false, true}) {
      const ColumnScanOptions options{.utf8Rows = nullptr, .scanAll = scanAll};
      // One tally more than the text has columns, so that a column past the last is compared as
      // well.
      std::vector<TypeTally> together(static_cast<size_t>(columns + 1));
      tallyRows(table, 0, table.rowCount(), together, options);
      for (int64_t column = 0; column <= columns; ++column) {
        TypeTally alone;
        int64_t scanned = 0;
        tally(table, column, 0, table.rowCount(), alone, scanned, options);
        ASSERT_EQ(together[static_cast<size_t>(column)], alone) << "round " << round << " column " << column;
      }
      // The number of chunks must not change a tally. With as little as one row, 16 chunks also
      // covers having more chunks than rows.
      for (int64_t chunks : {1, 3, 16}) {
        const auto many = tallyColumns(table, columns, chunks, options);
        ASSERT_TRUE(many.has_value());
        for (int64_t column = 0; column < columns; ++column) {
          ASSERT_EQ((*many)[static_cast<size_t>(column)], tallyColumn(table, column, chunks, options))
              << "round " << round << " column " << column << " chunks " << chunks;
        }
      }
    }
  }
}

// A piece of random text, as UTF-16 units and as UTF-8; raw bytes that are
// not UTF-8 have no UTF-16 form.
struct Piece {
  // Left empty for a raw byte that is not UTF-8, which is how the UTF-16 rounds know to skip the
  // piece.
  std::u16string units;
  std::string bytes;
};

std::vector<uint8_t> utf16LEFile(const std::u16string& units) {
  // The file opens with the byte order mark FF FE and then stores each unit low byte first, so
  // U+20AC becomes AC 20.
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(FieldWalkTest, ARowReadOnceEqualsEachCellReadAlone) {
  // Quotes, doubled quotes, empty fields, short rows, CR and LF inside and
  // outside quotes, letters of two, three and four UTF-8 bytes, and (in the
  // byte files) bytes that are not UTF-8.
  const std::vector<Piece> pieces = {
      {u"a", "a"},           {u"bc", "bc"},
      {u",", ","},           {u",", ","},
      {u"\"", "\""},         {u"\"\"", "\"\""},
      {u"\r", "\r"},         {u"\n", "\n"},
      {u"\r\n", "\r\n"},     {u" ", " "},
      {u"\u00E9", "\xC3\xA9"}, {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"}, {u"", "\x93"},
      {u"", "\xE9"},
  };
  enum class Form { utf8, windows1252, utf16 };
  std::mt19937 random(41);
  for (int round = 0; round < 300; ++round) {
    // Rounds take the three forms in turn, which gives 100 files of each.
    const Form form = static_cast<Form>(round % 3);
    std::u16string units;
    std::string bytes;
    const int length = static_cast<int>(random() % 80);
    for (int k = 0; k < length; ++k) {
      const Piece& piece = pieces[random() % pieces.size()];
      if (form == Form::utf16 && piece.units.empty()) continue;
      units += piece.units;
      bytes += piece.bytes;
    }
    const auto file = form == Form::utf16 ? CSVFile::open(utf16LEFile(units)) : testing::openText(bytes);
    CSVTable table = blockOn(file->index()).withLayout(0, random() % 4 == 0);
    testing::TableAccess::dialect(table).delimiter = ',';
    testing::TableAccess::dialect(table).quote = '"';
    if (form == Form::windows1252) {
      testing::TableAccess::dialect(table).encoding = Dialect::Encoding::windows1252;
    }
    if (form == Form::utf16) {
      // Guards the round itself: without this encoding the UTF-16 cases would not be testing
      // UTF-16 at all.
      ASSERT_EQ(table.dialect().encoding, Dialect::Encoding::utf16LE);
    }
    const int64_t rows = table.dataRecordCount();
    // Two columns beyond the table's width make sure that cells past the end of even the widest
    // row are asked for.
    const int64_t width = table.columnCount() + 2;

    // Each row's cells in a random order, some twice, past its last field
    // too, and rows visited out of order, some again after another row.
    FieldWalk walk(table);
    for (int visit = 0; visit < 3 * (rows + 2); ++visit) {
      // Rows run from -1 to the row count inclusive, so both ends are overstepped by one. With 3
      // rows the values are -1 to 3. The same walk serves every visit, so anything it keeps from
      // one row must not show up in the next.
      const int64_t row = static_cast<int64_t>(random() % static_cast<uint64_t>(rows + 2)) - 1;
      std::vector<int64_t> columns;
      for (int64_t c = -1; c < width; ++c) columns.push_back(c);
      std::shuffle(columns.begin(), columns.end(), random);
      columns.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(width)));
      for (const int64_t column : columns) {
        ASSERT_EQ(walk.cell(row, column), table.cell(row, column))
            << "round " << round << " row " << row << " column " << column;
        const FieldSpan* span = walk.span(row, column);
        // The bounds are checked here because the call takes a record number. With a header, row
        // -1 would become record 0, the header itself, and give a span where none is expected.
        const auto alone = row >= 0 && row < rows ? table.recordFieldSpan(table.firstDataRecord() + row, column)
                                                  : std::nullopt;
        ASSERT_EQ(span != nullptr, alone.has_value()) << "round " << round << " row " << row << " column " << column;
        if (span) {
          ASSERT_EQ(*span, *alone);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tsr
