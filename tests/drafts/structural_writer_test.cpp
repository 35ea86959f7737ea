// Writing tables whose shape the overlay changed: rows and columns inserted,
// deleted or moved, columns renamed, and the padding of grown sheets.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/drafts/csv_writer.h"
#include "tests/support/writer_fixtures.h"

namespace tsr {
namespace {

using CSVWriter::Output;
using Encoding = Dialect::Encoding;
using testing::contentOf;
using testing::overlayOf;
using testing::tableOfBytes;
using testing::utf16;

struct Case {
  const char* name;
  std::string file;
  std::vector<Edit> edits;
  std::string written;
};

// Applies the edits in order, each on the positions left by the ones before, and returns the whole
// output as one string. Without an encoding or delimiter the file's own are kept.
std::string written(const CSVTable& table, const std::vector<Edit>& edits,
                    std::optional<Encoding> encoding = std::nullopt,
                    std::optional<uint8_t> delimiter = std::nullopt) {
  Overlay overlay;
  for (const Edit& edit : edits) overlay.apply(edit, table);
  return contentOf(CSVWriter::output(table, overlay, encoding, delimiter));
}

TEST(StructuralWriter, ShownRowsInShownOrderWithTheFilesEndings) {
  // Moving the unterminated 5,6 to the top gives it a line break, while 3,4, now last, loses its
  // own. A move's destination is counted before the block is taken out: moving row 0 to 2 puts it
  // between rows 1 and 2, giving 2, 1, 3. An inserted column also fills out short rows, so 3
  // becomes 3,, and in a quote-all file the new empty fields are quoted.
  const std::vector<Case> cases = {
      {"delete the last row of an unterminated file", "h\n1\n2\n3", {Edit::deleteRows({2})},
       "h\n1\n2"},
      {"delete the last row of a CRLF file", "h\r\n1\r\n2\r\n", {Edit::deleteRows({1})}, "h\r\n1\r\n"},
      {"delete a middle row", "a,b\n1,2\n3,4\n5,6\n", {Edit::deleteRows({1})}, "a,b\n1,2\n5,6\n"},
      {"insert at the top", "a,b\n1,2\n3,4", {Edit::insertRows(0, 1)}, "a,b\n,\n1,2\n3,4"},
      {"insert at the end", "a,b\n1,2\n", {Edit::insertRows(1, 1), Edit::setCells(1, 1, {{"x"}})},
       "a,b\n1,2\n,x\n"},
      {"move the unterminated last row to the top", "a,b\n1,2\n3,4\n5,6",
       {Edit::moveRows(2, 1, 0, false)}, "a,b\n5,6\n1,2\n3,4"},
      {"move keeps each record's own ending", "a\r\n1\n2\r\n3\n", {Edit::moveRows(0, 1, 2, false)},
       "a\r\n2\r\n1\n3\n"},
      {"a moved and edited row", "a,b\n1,2\n3,4\n", {Edit::moveRows(1, 1, 0, false),
       Edit::setCells(0, 0, {{"x"}})}, "a,b\nx,4\n1,2\n"},
      {"rename", "a,b\n1,2\n", {Edit::renameColumn(1, "new name")}, "a,new name\n1,2\n"},
      {"rename in a file without header writes no rename", "1,2\n3,4\n",
       {Edit::renameColumn(0, "x"), Edit::deleteRows({1})}, "1,2\n"},
      {"insert a column", "a,b\n1,2\n3\n", {Edit::insertColumns(1, 1)}, "a,,b\n1,,2\n3,,\n"},
      {"insert a column in a quote-all file", "\"a\",\"b\"\n\"1\",\"2\"\n", {Edit::insertColumns(0, 1)},
       "\"\",\"a\",\"b\"\n\"\",\"1\",\"2\"\n"},
      {"delete and move columns", "a,b,c\n1,2,3\n", {Edit::deleteColumns({0}),
       Edit::moveColumns(1, 1, 0, false)}, "c,b\n3,2\n"},
      {"delete every row", "a,b\n1,2\n3,4\n", {Edit::deleteRows(IndexSet::range(0, 2))}, "a,b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leading 1 marks a file without header, so a new case whose header starts with 1 would have
    // that header read as data.
    const CSVTable table = tableOfBytes(c.file, 0, c.file[0] != '1');
    EXPECT_EQ(written(table, c.edits), c.written);
  }
}

TEST(StructuralWriter, RenameReSerializesTheHeaderAlone) {
  const CSVTable table = tableOfBytes("a,b\n1,2\n3,4\n");
  const Output out = CSVWriter::output(table, overlayOf(table, {Edit::renameColumn(0, "x")}),
                                       std::nullopt, std::nullopt);
  // The last row always ends with the file's final ending as new bytes.
  ASSERT_EQ(out.pieces.size(), 3u);
  // Only the header's fields are new bytes. The original range is half-open: byte 3 is the
  // header's own line break, and byte 11 is the final one, which comes as a piece of its own.
  EXPECT_EQ(std::get<Output::Bytes>(out.pieces[0]), (Output::Bytes{'x', ',', 'b'}));
  EXPECT_EQ(std::get<Output::Original>(out.pieces[1]), (Output::Original{3, 11}));
  EXPECT_EQ(std::get<Output::Bytes>(out.pieces[2]), (Output::Bytes{'\n'}));
}

TEST(StructuralWriter, DeletedAndMovedRowsJoinTheirUnchangedNeighbours) {
  std::string text = "h\n";
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + "\n";
  const CSVTable table = tableOfBytes(text);
  // Once row 10 is gone, position 50 holds the file's row 51, so the unbroken runs are 0 to 9, 11
  // to 50 and 52 to 99.
  const Overlay overlay = overlayOf(table, {Edit::deleteRows({10}), Edit::moveRows(50, 1, 0, false)});
  const Output out = CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
  // header, the moved row, rows 0..9, rows 11..49, the rest; then the final ending.
  ASSERT_EQ(out.pieces.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<Output::Original>(out.pieces[i]));
  EXPECT_EQ(std::get<Output::Bytes>(out.pieces[5]), (Output::Bytes{'\n'}));
}

TEST(StructuralWriter, NewSheetWritesOnlyTheCellsThatHoldValues) {
  // The sheet shows 1000 by 26 cells, but output ends at the last row and column with a value: v
  // at row 2, column 1 gives three rows of two fields.
  const CSVTable sheet = tableOfBytes("").sheet(1000, 26);
  EXPECT_EQ(written(sheet, {Edit::insertRows(0, 1), Edit::setCells(2, 1, {{"v"}})}), ",\n,\n,v\n");
  // Empty values and renames keep no padding alive.
  EXPECT_EQ(written(sheet, {Edit::insertRows(0, 1), Edit::setCells(5, 5, {{""}})}), "");
}

TEST(StructuralWriter, GrownTablesTrimTheirBlankPadding) {
  const CSVTable grown = tableOfBytes("a,b\n1,2\n").grown(50, 10);
  // The blank inserted row stays because a row with values follows it; the padding after that row
  // goes.
  EXPECT_EQ(written(grown, {Edit::insertRows(0, 1)}), "a,b\n,\n1,2\n");
  // A value at row 3, column 3 widens every line to four fields, the header included, and keeps
  // the blank row 2 above it.
  EXPECT_EQ(written(grown, {Edit::insertRows(0, 1), Edit::setCells(3, 3, {{"z"}})}),
            "a,b,,\n,,,\n1,2,,\n,,,\n,,,z\n");
}

TEST(StructuralWriter, TitleLinesComeFirstAsTheyWere) {
  const CSVTable table = tableOfBytes("Title line\nsecond, line\na,b\n1,2\n3,4\n", 2, true);
  EXPECT_EQ(written(table, {Edit::deleteRows({0})}), "Title line\nsecond, line\na,b\n3,4\n");
  // A new delimiter changes the header and rows, but the comma in the second title line stays.
  EXPECT_EQ(written(table, {Edit::deleteRows({0})}, std::nullopt, uint8_t{9}),
            "Title line\nsecond, line\na\tb\n3\t4\n");
  const CSVTable onlyTitles = tableOfBytes("Title\nmore\n", 2, true);
  EXPECT_EQ(written(onlyTitles, {Edit::insertRows(0, 1), Edit::deleteRows({0})}), "Title\nmore\n");
}

// The same edits over one text in several encodings give the same text.
TEST(StructuralWriter, EveryEncodingWritesTheSameText) {
  std::string text = "id,name\n";
  for (int i = 0; i < 200; ++i) text += std::to_string(i) + ",Grüße 😀 " + std::to_string(i * 7) + "\n";
  // After the move, positions 7 and 8 hold the file's rows 154 and 155. Row 41 is the second
  // inserted row, and the rename names the column inserted just before it. The value with a comma
  // and quotes has to be quoted in every encoding.
  const std::vector<Edit> edits = {Edit::moveRows(150, 20, 3, false), Edit::deleteRows({7, 8, 100}),
                                   Edit::insertRows(40, 2), Edit::setCells(41, 1, {{"néw, \"x\""}}),
                                   Edit::insertColumns(1, 1), Edit::renameColumn(1, "mid")};
  // The UTF-8 result is the yardstick, so this test compares encodings with each other, not with a
  // fixed text.
  const std::string expected = written(tableOfBytes(text), edits);
  for (bool bigEndian : {false, true}) {
    const std::string mark = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const CSVTable wide = tableOfBytes(mark + utf16(text, bigEndian));
    EXPECT_EQ(written(wide, edits), mark + utf16(expected, bigEndian));
    // Converting to UTF-8 drops the byte order mark; the UTF-8 file below gains one when written
    // as UTF-16.
    EXPECT_EQ(written(wide, edits, Encoding::utf8), expected);
  }
  EXPECT_EQ(written(tableOfBytes(text), edits, Encoding::utf16LE), "\xFF\xFE" + utf16(expected, false));
}

}  // namespace
}  // namespace tsr
