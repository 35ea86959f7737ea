#include "core/csv/csv_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/csv/csv_file.h"
#include "core/foundation/task.h"
#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

using testing::openText;
using Names = std::vector<std::string>;

CSVTable indexed(std::string_view text) { return blockOn(openText(text)->index()); }

// A table of `records` one-byte records under the given layout, showing at
// least `minimumRows` rows.
CSVTable tableOf(int64_t records, HeaderLayout layout, int64_t minimumRows) {
  std::string text;
  for (int64_t i = 0; i < records; ++i) text += "x\n";
  CSVTable table = indexed(text).withLayout(layout.titles, layout.hasHeader).grown(minimumRows, 0);
  EXPECT_EQ(table.layout(), layout);
  return table;
}

struct ArithmeticCase {
  int64_t records, titles;
  bool hasHeader;
  int64_t minimumRows;
  int64_t firstData, dataRecords, rowCount, titleLines;
};

TEST(CSVTable, RecordArithmeticUnderEveryHeaderLayout) {
  const std::array cases{
      ArithmeticCase{0, 0, false, 0, 0, 0, 0, 0},
      ArithmeticCase{0, 0, true, 0, 0, 0, 0, 0},    // no record: no header row
      ArithmeticCase{0, 0, true, 5, 0, 0, 5, 0},
      ArithmeticCase{1, 0, true, 0, 1, 0, 0, 0},    // the single record is the header
      ArithmeticCase{3, 0, false, 0, 0, 3, 3, 0},
      ArithmeticCase{10, 2, true, 0, 3, 7, 7, 2},
      ArithmeticCase{10, 2, true, 20, 3, 7, 20, 2},
      ArithmeticCase{10, 2, false, 4, 2, 8, 8, 2},
      ArithmeticCase{10, 9, true, 0, 10, 0, 0, 9},  // the header is the last record
      ArithmeticCase{10, 9, false, 0, 9, 1, 1, 9},
      ArithmeticCase{10, 10, true, 0, 10, 0, 0, 10},
      ArithmeticCase{10, 12, true, 0, 10, 0, 0, 10},  // titles past the end: no header row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.records << " records, " << c.titles << " titles, header "
                                    << c.hasHeader << ", minimum " << c.minimumRows);
    const CSVTable t = tableOf(c.records, HeaderLayout(c.titles, c.hasHeader), c.minimumRows);
    EXPECT_EQ(t.recordCount(), c.records);
    EXPECT_EQ(t.firstDataRecord(), c.firstData);
    EXPECT_EQ(t.dataRecordCount(), c.dataRecords);
    EXPECT_EQ(t.rowCount(), c.rowCount);
    EXPECT_EQ(t.titleLineCount(), c.titleLines);
    for (int64_t i = -1; i <= c.records; ++i) {
      const bool isTitle = i >= 0 && i < c.titleLines;
      EXPECT_EQ(t.titleFields(i), isTitle ? Names{"x"} : Names{}) << i;
    }
    for (int64_t r = -1; r <= c.rowCount; ++r) {
      const bool isData = r >= 0 && r < c.dataRecords;
      EXPECT_EQ(t.cell(r, 0), isData ? "x" : "") << r;
      EXPECT_EQ(t.fields(r), isData ? Names{"x"} : Names{}) << r;
    }
  }
}

struct RangeCase {
  const char* text;
  std::vector<std::pair<int64_t, int64_t>> ranges;
};

TEST(CSVTable, RecordRangesDropOnlyTheLineEnding) {
  const std::array cases{
      RangeCase{"ab\ncd", {{0, 2}, {3, 5}}},             // the unterminated last keeps its byte
      RangeCase{"ab\r\ncd\r\n", {{0, 2}, {4, 6}}},
      RangeCase{"ab\rcd\r", {{0, 2}, {3, 5}}},           // lone CR endings
      RangeCase{"\n\r\n", {{0, 0}, {1, 1}}},             // empty records
      RangeCase{"\"a\r\"\n", {{0, 4}}},                  // a CR inside the record stays
      RangeCase{"x\n\"a\r\nb\"\r\n", {{0, 1}, {2, 8}}},  // a quoted CRLF stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CSVTable t = indexed(c.text);
    ASSERT_EQ(t.recordCount(), static_cast<int64_t>(c.ranges.size()));
    for (size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(t.recordRange(int64_t(i)), c.ranges[i]);
  }
}

struct CellCase {
  const char* record;
  int64_t column;
  const char* text;
};

TEST(CSVTable, CellsAreDecodedFieldsAndBlankPastTheRecord) {
  const std::array cases{
      CellCase{"a,b,", 2, ""},           // a final delimiter ends with an empty field
      CellCase{"a,b,", 3, ""},
      CellCase{"a,b,c", 5, ""},          // past a short record
      CellCase{"a,b,c", -1, ""},
      CellCase{"", 0, ""},               // an empty record has one empty field
      CellCase{"\"ab\"cd,e", 0, "abcd"}, // the rest after a closing quote belongs to the field
      CellCase{"\"ab\"cd,e", 1, "e"},
      CellCase{"x,\"a\"\"b\",y", 1, "a\"b"},
      CellCase{"x,\"a,b\",y", 2, "y"},
      // An unclosed quote runs to the end of the data, the final LF included.
      CellCase{"x,\"never,closed", 1, "never,closed\n"},
      CellCase{"x,\"never,closed", 2, ""},
      CellCase{"a\"b,c", 0, "a\"b"},     // a quote inside an unquoted field is a byte
      CellCase{"\xC3\xA9,\xE9", 1, "\xC3\xA9"},  // a stray byte reads as windows-1252
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.record << " column " << c.column);
    const CSVTable t = indexed(std::string("h\n") + c.record + "\n").withLayout(0, true);
    ASSERT_EQ(t.dataRecordCount(), 1);
    EXPECT_EQ(t.cell(0, c.column), c.text);
    EXPECT_EQ(t.field(0, c.column, t.source()->text()), c.text);
    const Names fields = t.fields(0);
    if (c.column >= 0 && c.column < static_cast<int64_t>(fields.size())) {
      EXPECT_EQ(fields[c.column], c.text);
    }
  }
}

TEST(CSVTable, LetterAndDefaultNames) {
  EXPECT_EQ(CSVTable::letterNames(0, 3), (Names{"A", "B", "C"}));
  const std::array<std::pair<int64_t, const char*>, 6> letters{
      {{25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}, {18277, "ZZZ"}}};
  for (auto [k, name] : letters) EXPECT_EQ(CSVTable::letterNames(k, k + 1), Names{name}) << k;
  EXPECT_TRUE(CSVTable::letterNames(4, 4).empty());
  EXPECT_EQ(CSVTable::defaultNames({"id", ""}, 4), (Names{"id", "", "Column 3", "Column 4"}));
  EXPECT_EQ(CSVTable::defaultNames({"a", "b", "c"}, 2), (Names{"a", "b"}));
}

TEST(CSVTable, CopiesAndDerivedTablesShareTheRecordStarts) {
  const CSVTable t = indexed("id,name\n1,a\n2,b\n3,c\n");
  const CSVTable copy = t;
  EXPECT_EQ(copy.starts().get(), t.starts().get());
  EXPECT_EQ(t.sheet(10, 3).starts().get(), t.starts().get());
  EXPECT_EQ(t.grown(10, 3).starts().get(), t.starts().get());
  EXPECT_EQ(t.withLayout(1, false).starts().get(), t.starts().get());
  EXPECT_EQ(t.withLayout(1, false).source(), t.source());
}

TEST(CSVTable, SheetIsALetteredBlankTableOverTheSameRecords) {
  const CSVTable t = indexed("id,name\n1,a\n");
  const CSVTable s = t.sheet(1000, 26);
  EXPECT_TRUE(s.lettered());
  EXPECT_EQ(s.dialect(), Dialect(Dialect::Encoding::utf8, false, 44, 34, Dialect::LineEnding::lf,
                               false, false));
  EXPECT_EQ(s.layout(), HeaderLayout(0, false));
  EXPECT_EQ(s.detected(), HeaderLayout(0, false));
  EXPECT_EQ(s.columnCount(), 26);
  EXPECT_EQ(s.columnNames().front(), "A");
  EXPECT_EQ(s.columnNames().back(), "Z");
  EXPECT_TRUE(s.headerValues().empty());
  EXPECT_EQ(s.rowCount(), 1000);
  EXPECT_EQ(s.cell(0, 0), "id");  // every record is a data row
  EXPECT_EQ(s.recordColumns(), t.recordColumns());
  EXPECT_EQ(t.sheet(0, 1).columnCount(), 2);  // never fewer than the records need
  // A sheet keeps its layout and grows with letters.
  EXPECT_EQ(s.withLayout(1, true).layout(), s.layout());
  const CSVTable g = s.grown(2000, 28);
  EXPECT_EQ(g.columnNames().back(), "AB");
  EXPECT_EQ(g.rowCount(), 2000);
}

TEST(CSVTable, GrownAddsPaddingRowsAndNamedColumns) {
  const CSVTable t = indexed("id,name\n1,a\n2,b\n");
  const CSVTable same = t.grown(2, 2);
  EXPECT_EQ(same.minimumRows(), t.minimumRows());
  EXPECT_EQ(same.columnNames(), t.columnNames());

  const CSVTable g = t.grown(5, 4);
  EXPECT_EQ(g.rowCount(), 5);
  EXPECT_EQ(g.minimumRows(), 5);
  EXPECT_EQ(g.columnCount(), 4);
  EXPECT_EQ(g.columnNames(), (Names{"id", "name", "Column 3", "Column 4"}));
  EXPECT_EQ(g.cell(4, 3), "");
  EXPECT_EQ(g.cell(1, 1), "b");
  EXPECT_EQ(g.grown(3, 1).columnCount(), 4);  // never shrinks

  // Without a header row in the dialect the header values go.
  const CSVTable plain = t.withLayout(0, false).grown(1, 3);
  EXPECT_TRUE(plain.headerValues().empty());
  EXPECT_EQ(plain.columnNames(), (Names{"Column 1", "Column 2", "Column 3"}));
}

TEST(CSVTable, WithLayoutRecountsColumnsWithoutRescanningUnlessTheWidestBecomesATitle) {
  // One title line above a table whose widest record comes first.
  const CSVTable t = indexed("T\na,b,c,d\n1,2,3\n4,5,6\n");
  ASSERT_EQ(t.detected(), HeaderLayout(1, true));
  ASSERT_EQ(t.widths(), (RecordWidths{3, 1}));
  EXPECT_EQ(t.columnNames(), (Names{"a", "b", "c", "d"}));

  EXPECT_EQ(t.withLayout(1, true).columnNames(), t.columnNames());  // same layout: unchanged

  const CSVTable down = t.withLayout(2, false);  // the widest record is now a title line
  EXPECT_EQ(down.recordColumns(), 3);
  EXPECT_EQ(down.columnNames(), (Names{"Column 1", "Column 2", "Column 3"}));
  EXPECT_FALSE(down.dialect().hasHeader);
  EXPECT_EQ(down.titleFields(1), (Names{"a", "b", "c", "d"}));
  EXPECT_EQ(down.cell(0, 2), "3");
  EXPECT_EQ(down.detected(), t.detected());
  EXPECT_EQ(down.widths(), t.widths());

  const CSVTable up = t.withLayout(0, true);  // the title line becomes the header
  EXPECT_EQ(up.recordColumns(), 4);
  EXPECT_EQ(up.headerValues(), Names{"T"});
  EXPECT_EQ(up.columnNames(), (Names{"T", "Column 2", "Column 3", "Column 4"}));
  EXPECT_EQ(up.rowCount(), 3);

  const CSVTable none = t.withLayout(9, true);  // titles cover every record
  EXPECT_EQ(none.recordColumns(), 0);
  EXPECT_TRUE(none.headerValues().empty());
  EXPECT_EQ(none.rowCount(), 0);

  const CSVTable grown = t.grown(50, 8).withLayout(1, false);
  EXPECT_EQ(grown.minimumRows(), 0);
  EXPECT_EQ(grown.columnCount(), 4);
}

TEST(CSVTable, WithLayoutFindsTheWidestBelowAnUnterminatedOrBareCRTail) {
  for (const char* text : {"T\na,b,c,d\n1,2\n3,4,5,6,7", "T\ra,b,c,d\r1,2\r3,4,5,6,7\r"}) {
    SCOPED_TRACE(text);
    const CSVTable t = indexed(text);
    ASSERT_EQ(t.detected().titles, 1);
    EXPECT_EQ(t.withLayout(2, false).recordColumns(), 5);
  }
}

// A copy (what a snapshot hands to background work) shares the names; a
// derived table with other names leaves the original's as they were.
TEST(CSVTable, CopiesShareTheNamesAndDerivedTablesKeepTheOriginals) {
  const CSVTable t = indexed("id,name\n1,a\n");
  const std::vector<std::string> names = t.columnNames();
  ASSERT_EQ(names.size(), 2u);
  const CSVTable copy = t;
  EXPECT_EQ(&copy.columnNames(), &t.columnNames());  // one shared array, not a copy
  EXPECT_EQ(&copy.headerValues(), &t.headerValues());
  const CSVTable sheet = t.sheet(5, 3);
  EXPECT_EQ(sheet.columnNames(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(t.columnNames(), names);
  EXPECT_EQ(copy.columnNames(), names);
}

TEST(CSVTable, PrefixKeepsTheFirstDataRowsAndTheFullColumnCount) {
  const CSVTable t = indexed("T\nid,name,x\n1,a\n2,b,c\n3,d\n");
  const CSVTable p = t.prefix(1);
  EXPECT_EQ(p.recordCount(), 3);
  EXPECT_EQ(p.rowCount(), 1);
  EXPECT_FALSE(p.isComplete());
  EXPECT_TRUE(p.lastTerminated());
  EXPECT_EQ(p.columnCount(), t.columnCount());
  EXPECT_EQ(p.columnNames(), t.columnNames());
  EXPECT_EQ(p.cell(0, 1), "a");
  EXPECT_EQ(p.cell(1, 0), "");

  const CSVTable zero = t.prefix(0);
  EXPECT_EQ(zero.recordCount(), 2);  // the title line and the header
  EXPECT_EQ(zero.rowCount(), 0);

  EXPECT_EQ(t.prefix(3).starts().get(), t.starts().get());   // all rows: unchanged
  EXPECT_EQ(t.prefix(-1).recordCount(), 2);
  const CSVTable lettered = t.sheet(0, 0);
  EXPECT_EQ(lettered.prefix(1).starts().get(), lettered.starts().get());
}

}  // namespace
}  // namespace tsr
