/*
 * Checks what CSVWriter plans to write against expected bytes. A test reads bytes into a CSVTable,
 * lays an Overlay of edits over it and asks CSVWriter::output() for a list of pieces: ranges of
 * the original, ready bytes or text that is encoded later. contentOf() joins the pieces into the
 * bytes a save would produce, while shapeOf() shows how they were cut, so a test can tell copied
 * records from rewritten ones. The read-back tests close the circle: written bytes are parsed
 * again and compared with the table shown.
 */
#include "core/drafts/csv_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/drafts/shown_table.h"
#include "core/foundation/app_error.h"
#include "tests/support/writer_fixtures.h"

namespace tsr {
namespace {

using CSVWriter::Output;
using Encoding = Dialect::Encoding;
using testing::contentOf;
using testing::overlayOf;
using testing::tableOfBytes;
using testing::utf16;
using testing::appErrorOf;

const std::string kBOM8 = "\xEF\xBB\xBF";
const std::string kLE = "\xFF\xFE";
const std::string kBE = "\xFE\xFF";

// An encoding or delimiter left out stands for the file's own. The result shows the bytes but not
// how they were cut into pieces.
std::string flat(const CSVTable& table, const Overlay& overlay,
                 std::optional<Encoding> encoding = std::nullopt,
                 std::optional<uint8_t> delimiter = std::nullopt) {
  return contentOf(CSVWriter::output(table, overlay, encoding, delimiter));
}

// What a piece list looks like: O(lo,hi) for original ranges, B"..." for bytes.
std::string shapeOf(const Output& output) {
  std::string shape;
  for (const auto& piece : output.pieces) {
    if (const auto* range = std::get_if<Output::Original>(&piece)) {
      shape += "O(" + std::to_string(range->lo) + "," + std::to_string(range->hi) + ")";
    } else if (const auto* bytes = std::get_if<Output::Bytes>(&piece)) {
      shape += "B\"" + std::string(bytes->begin(), bytes->end()) + "\"";
    } else {
      shape += "E";
    }
  }
  return shape;
}

// ---- round trips with no edits

struct RoundTrip {
  const char* name;
  std::string bytes;
  std::string edited;  // the bytes with the first record's first cell set to "17"
};

std::vector<RoundTrip> roundTrips() {
  // The text mixes characters of one to four UTF-8 bytes (ó takes two, € three, 😀 four) with a
  // quoted field that holds a comma and doubled quotes, so a wrong offset or a lost quote changes
  // the result.
  const std::string body = "id,name,note\r\n1,Kraków,\"a, \"\"b\"\"\"\r\n2,Zürich,€ 5\r\n3,😀,x";
  const std::string editedBody =
      "id,name,note\r\n17,Kraków,\"a, \"\"b\"\"\"\r\n2,Zürich,€ 5\r\n3,😀,x";
  const auto withEnding = [](const std::string& lines, const char* ending) {
    std::string text;
    for (char c : lines) {
      if (c == '\r') continue;
      if (c == '\n') {
        text += ending;
      } else {
        text += c;
      }
    }
    return text;
  };
  std::vector<RoundTrip> cases;
  for (const char* ending : {"\n", "\r\n", "\r"}) {
    const std::string text = withEnding(body, ending);
    const std::string edited = withEnding(editedBody, ending);
    // Each text comes once without and once with a final line ending, since a last record that had
    // none must not gain one when it is copied or rewritten.
    for (const std::string& tail : {std::string(), std::string(ending)}) {
      const std::string t = text + tail;
      const std::string e = edited + tail;
      cases.push_back({"utf8", t, e});
      cases.push_back({"utf8 mark", kBOM8 + t, kBOM8 + e});
      cases.push_back({"utf16LE", kLE + utf16(t, false), kLE + utf16(e, false)});
      cases.push_back({"utf16BE", kBE + utf16(t, true), kBE + utf16(e, true)});
    }
    // 0xE7 before an o and a lone 0x80 are not valid UTF-8, so these bytes are read as
    // windows-1252, where they mean ç and €.
    const std::string latin = "id,name\n1,Fran\xE7ois \x80 5\n2,x";  // windows-1252 bytes
    const std::string latinEdited = "id,name\n17,Fran\xE7ois \x80 5\n2,x";
    cases.push_back({"windows1252", latin, latinEdited});
    cases.push_back({"windows1252 terminated", latin + "\n", latinEdited + "\n"});
  }
  return cases;
}

TEST(CSVWriterRoundTrip, UneditedTablesComeBackByteForByteAsOneRange) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    const CSVTable table = tableOfBytes(c.bytes);
    const Output out = CSVWriter::output(table, Overlay(), std::nullopt, std::nullopt);
    // With nothing to change, a byte order mark needs no piece of its own: the single range starts
    // at 0 and takes the mark in.
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(std::get<Output::Original>(out.pieces[0]),
              (Output::Original{0, static_cast<int64_t>(c.bytes.size())}));
    EXPECT_EQ(contentOf(out), c.bytes);
    // data() hands out the original buffer itself.
    EXPECT_EQ(CSVWriter::data(table, Overlay(), std::nullopt).get(), table.source()->original().get());
    // The file's own encoding named explicitly changes nothing but a UTF-8 mark.
    const Encoding own = table.source()->dialect().encoding;
    const std::string expected =
        c.bytes.rfind(kBOM8, 0) == 0 ? c.bytes.substr(kBOM8.size()) : c.bytes;
    EXPECT_EQ(flat(table, Overlay(), own), expected);
  }
}

TEST(CSVWriterRoundTrip, AnEditedCellWritesOnlyThatChangeInEveryEncoding) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    const CSVTable table = tableOfBytes(c.bytes);
    ASSERT_EQ(table.cell(0, 0), "1");
    // The record is written anew in the file's encoding; everything else
    // is the original's bytes.
    const Overlay overlay = overlayOf(table, {Edit::setCells(0, 0, {{"17"}})});
    EXPECT_EQ(flat(table, overlay), c.edited);
  }
}

TEST(CSVWriterRoundTrip, ReEncodingThereAndBackKeepsTheText) {
  // Over a megabyte of mixed characters, so that encoded pieces are made in
  // several steps whose borders fall inside multi-byte characters.
  std::string text = "id,text\n";
  // The run of x grows from 0 to 6 and starts over, and the number gains digits, so the characters
  // fall at shifting offsets and not at the same place in each encoding step.
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += std::to_string(i) + ",Grüße € 😀 \"q\" ü" + std::string(static_cast<size_t>(i % 7), 'x') + "\n";
  }
  const CSVTable table = tableOfBytes(text);
  for (Encoding target : {Encoding::utf16LE, Encoding::utf16BE}) {
    const bool bigEndian = target == Encoding::utf16BE;
    const Output out = CSVWriter::output(table, Overlay(), target, std::nullopt);
    EXPECT_LE(out.pieces.size(), 2u);  // the mark, then one encoded range
    const std::string utf16Bytes = contentOf(out);
    ASSERT_EQ(utf16Bytes, (bigEndian ? kBE : kLE) + utf16(text, bigEndian));
    // The count must be that of the UTF-16 bytes and not of the text they come from: € is three
    // bytes in UTF-8 but two in UTF-16.
    EXPECT_EQ(out.byteCount(), static_cast<int64_t>(utf16Bytes.size()));
    const CSVTable back = tableOfBytes(utf16Bytes);
    EXPECT_EQ(flat(back, Overlay(), Encoding::utf8), text);
  }
}

// Without a named encoding the file keeps the mark it has. A named UTF-8 writes none, a named
// UTF-16 begins with one even if the file had none, and windows-1252 has no mark at all.
TEST(CSVWriterRoundTrip, ByteOrderMarkFollowsTheNamedEncoding) {
  const std::string text = "a,b\n1,2\n";
  const CSVTable marked = tableOfBytes(kBOM8 + text);
  EXPECT_EQ(flat(marked, Overlay()), kBOM8 + text);
  EXPECT_EQ(flat(marked, Overlay(), Encoding::utf8), text);
  const CSVTable plain = tableOfBytes(text);
  EXPECT_EQ(flat(plain, Overlay(), Encoding::utf16LE), kLE + utf16(text, false));
  EXPECT_EQ(flat(plain, Overlay(), Encoding::windows1252), text);
  const Overlay edit = overlayOf(marked, {Edit::setCells(0, 1, {{"x"}})});
  EXPECT_EQ(flat(marked, edit), kBOM8 + "a,b\n1,x\n");
  EXPECT_EQ(flat(marked, edit, Encoding::utf8), "a,b\n1,x\n");
}

TEST(CSVWriterRoundTrip, StrayBytesOfAUTF8FileKeepTheCharacterTheyShow) {
  // Past the first 64 KiB, so that the file is still read as UTF-8.
  const std::string head = "a,b\n" + std::string(70000, 'x') + ",1\n";
  // 0xE9 before a comma is not valid UTF-8. The head is 4 + 70000 + 3 = 70007 bytes, more than
  // 65536, so the odd byte comes too late to change the encoding and is shown as é.
  const CSVTable table = tableOfBytes(head + "caf\xE9,2\n");
  ASSERT_EQ(table.source()->dialect().encoding, Encoding::utf8);
  ASSERT_EQ(table.cell(1, 0), "café");
  const Overlay edited = overlayOf(table, {Edit::setCells(1, 1, {{"3"}})});
  for (const Overlay& overlay : {Overlay(), edited}) {
    const std::string last = overlay.isEmpty() ? "2" : "3";
    EXPECT_EQ(flat(table, overlay, Encoding::windows1252), head + "caf\xE9," + last + "\n");
    EXPECT_EQ(flat(table, overlay, Encoding::utf16LE),
              kLE + utf16(head + "café," + last + "\n", false));
  }
}

// ---- golden bytes of the planners

TEST(CSVWriterSparse, OneEditedCellIsThreePiecesWithItsOwnLineEnding) {
  // Each record is five bytes, so record 1 after the header lies at 10 to 15. Only that part is
  // replaced: bytes 0 to 10 and 15 to 20 are copied, and the new record ends in \r\n like the old
  // one.
  const std::string text = "a,b\r\n1,2\r\n3,4\r\n5,6\r\n";
  const CSVTable table = tableOfBytes(text);
  const Output out = CSVWriter::output(table, overlayOf(table, {Edit::setCells(1, 0, {{"x"}})}),
                                       std::nullopt, std::nullopt);
  EXPECT_EQ(shapeOf(out), "O(0,10)B\"x,4\r\n\"O(15,20)");
  EXPECT_EQ(contentOf(out), "a,b\r\n1,2\r\nx,4\r\n5,6\r\n");
}

// A value is quoted if it holds the delimiter, a quote or a line break, with inner quotes doubled,
// or if the file quotes its fields throughout. An empty value in a one-column file is written as
// "" and not as a blank line.
TEST(CSVWriterSparse, ValuesAreQuotedWhenTheyMustBe) {
  struct Case {
    const char* name;
    std::string file;
    std::string value;
    std::string written;
  };
  const std::array<Case, 7> cases = {{
      {"plain", "a,b\n1,2\n", "x", "a,b\nx,2\n"},
      {"delimiter", "a,b\n1,2\n", "x,y", "a,b\n\"x,y\",2\n"},
      {"quote", "a,b\n1,2\n", "say \"hi\"", "a,b\n\"say \"\"hi\"\"\",2\n"},
      {"line feed", "a,b\n1,2\n", "x\ny", "a,b\n\"x\ny\",2\n"},
      {"carriage return", "a,b\n1,2\n", "x\ry", "a,b\n\"x\ry\",2\n"},
      {"quote-all file keeps other fields", "\"a\",\"b\"\n\"1\",\"2\"\n", "x",
       "\"a\",\"b\"\n\"x\",\"2\"\n"},
      {"one field edited to empty", "a\n1\n2\n", "", "a\n\"\"\n2\n"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CSVTable table = tableOfBytes(c.file);
    EXPECT_EQ(flat(table, overlayOf(table, {Edit::setCells(0, 0, {{c.value}})})), c.written);
  }
}

TEST(CSVWriterSparse, UnclosedQuoteIsDecodedAndQuotedAgain) {
  // The open quote goes away when the field is decoded, and the plain text that is left needs no
  // quotes, so none are written. The record had no line ending and gets none.
  const CSVTable table = tableOfBytes("a,b\n1,2\n3,\"open");
  EXPECT_EQ(flat(table, overlayOf(table, {Edit::setCells(1, 0, {{"x"}})})), "a,b\n1,2\nx,open");
}

TEST(CSVWriterRedelimit, TitleLinesKeepTheirCommasAndEveryOtherRecordIsReEncoded) {
  const std::string text = "Report, 2024\n\"a\",\"b\"\n\"1\",\"x\ty\"\n\"2\",\"q\"\"\"\n";
  const CSVTable table = tableOfBytes(text, 1, true);
  const Output out = CSVWriter::output(table, overlayOf(table, {Edit::setCells(1, 0, {{"z"}})}),
                                       std::nullopt, uint8_t{9});
  // The title line is 13 bytes with its line feed and is copied, since its comma is text. Quotes
  // stay only where the new delimiter calls for them: a and b lose theirs, the value with a tab
  // keeps them, and so does the one with a quote, which is doubled.
  EXPECT_EQ(shapeOf(out), "O(0,13)B\"a\tb\n\"B\"1\t\"x\ty\"\n\"B\"z\t\"q\"\"\"\n\"");
}

TEST(CSVWriterExtended, EditsPastTheLastRecordAndColumn) {
  struct Case {
    const char* name;
    std::string file;
    int64_t row;
    int64_t column;
    std::string written;
  };
  const std::array<Case, 4> cases = {{
      {"row past an unterminated end", "a,b\n1,2", 1, 0, "a,b\n1,2\nx,\n"},
      {"row past a terminated end", "a,b\r\n1,2\r\n", 2, 1, "a,b\r\n1,2\r\n,\r\n,x\r\n"},
      {"column past the last", "a,b\n1,2", 0, 3, "a,b,,\n1,2,,x\n"},
      {"into an empty file", "", 0, 1, ",x\n"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is grown first so that the edited cell exists. Editing row 2 of a one-row file
    // makes three rows: the one in the file, an empty one written as a lone comma, and the edited
    // one. A wider table pads the header and the old records too, and an unterminated last record
    // gets a line ending.
    CSVTable table = tableOfBytes(c.file).grown(c.row + 1, c.column + 1);
    EXPECT_EQ(flat(table, overlayOf(table, {Edit::setCells(c.row, c.column, {{"x"}})})),
              c.written);
  }
}

TEST(CSVWriterExtended, UneditedRecordsAreJoinedIntoOneRange) {
  // The header and two records take 12 bytes and become one range. Growing to four rows adds row
  // 2, written as empty fields, and row 3, which holds the edit.
  const CSVTable table = tableOfBytes("a,b\n1,2\n3,4\n").grown(4, 2);
  const Output out = CSVWriter::output(table, overlayOf(table, {Edit::setCells(3, 0, {{"x"}})}),
                                       std::nullopt, std::nullopt);
  EXPECT_EQ(shapeOf(out), "O(0,12)B\",\n\"B\"x,\n\"");
}

TEST(CSVWriterUTF16, UneditedRecordsAreCopiedFromTheFile) {
  const std::string text = "a,b\n1,😀\n3,4\n";
  for (bool bigEndian : {false, true}) {
    const std::string file = (bigEndian ? kBE : kLE) + utf16(text, bigEndian);
    const CSVTable table = tableOfBytes(file);
    const Output out = CSVWriter::output(table, overlayOf(table, {Edit::setCells(1, 1, {{"é"}})}),
                                         std::nullopt, std::nullopt);
    // These are the mark, the copied records and the new one. A range counts bytes of the file
    // itself, not of its text in UTF-8: the copied part would be 11 bytes there but is 18 in
    // UTF-16.
    ASSERT_EQ(out.pieces.size(), 3u);
    // After the 2-byte mark: nine UTF-16 units (the emoji takes two), to byte 20.
    EXPECT_EQ(std::get<Output::Original>(out.pieces[1]), (Output::Original{2, 20}));
    EXPECT_EQ(contentOf(out), (bigEndian ? kBE : kLE) + utf16("a,b\n1,😀\n3,é\n", bigEndian));
  }
}

TEST(CSVWriterUTF16, ManyBackwardLookupsStillMapEveryRange) {
  // Rows moved in reverse make every range start before the one before it.
  std::string text = "h\n";
  for (int i = 0; i < 3000; ++i) text += "rö" + std::to_string(i) + "😀\n";
  const CSVTable plain = tableOfBytes(text);
  const CSVTable wide = tableOfBytes(kLE + utf16(text, false));
  Overlay onPlain, onWide;
  // Moving row i to the front leaves the rows behind it where they were, so the next odd i still
  // finds its own row. The order ends as 2999, 2997 and so on down to 1, then 0, 2, 4 up to 2998.
  for (int64_t i = 1; i < 3000; i += 2) {
    onPlain.apply(Edit::moveRows(i, 1, 0, false), plain);
    onWide.apply(Edit::moveRows(i, 1, 0, false), wide);
  }
  const std::string expected = kLE + utf16(flat(plain, onPlain), false);
  EXPECT_EQ(flat(wide, onWide), expected);
}

TEST(CSVWriterWindows1252, EuroIsByte80AndForeignTextFailsWithItsPosition) {
  const CSVTable table = tableOfBytes("a,b\n1,\xE7\n2,x\n");
  ASSERT_EQ(table.source()->dialect().encoding, Encoding::windows1252);
  EXPECT_EQ(flat(table, overlayOf(table, {Edit::setCells(1, 0, {{"€"}})})), "a,b\n1,\xE7\n\x80,x\n");
  // ā has no byte in windows-1252, so planning itself throws and names row 1, column 1, before the
  // content is asked for.
  const Overlay foreign = overlayOf(table, {Edit::setCells(1, 1, {{"ā"}})});
  const AppError error = appErrorOf([&] { CSVWriter::output(table, foreign, std::nullopt, std::nullopt); });
  EXPECT_EQ(error, AppError::notEncodable(1, 1));
  EXPECT_EQ(error.userMessage(),
            "Some edited text cannot be stored in this file's encoding. Nothing was written.");
}

// The error gives record and column. A record number below zero names what stands above the data:
// -2 a title line, whose column is 0, and -1 the header.
TEST(CSVWriterWindows1252, FileTextThatCannotBeHeldIsFoundAtItsRecord) {
  struct Case {
    const char* name;
    std::string file;
    int64_t titles;
    AppError expected;
  };
  const std::array<Case, 4> cases = {{
      {"title line", "Bericht ā\na,b,c\n1,2,3\n", 1, AppError::notEncodable(-2, 0)},
      {"header", "a,ā\n1,2\n", 0, AppError::notEncodable(-1, 1)},
      {"data", "a,b\n1,2\n3,日本\n", 0, AppError::notEncodable(1, 1)},
      {"utf16 data", kLE + utf16("a,b\n1,ā\n", false), 0, AppError::notEncodable(0, 1)},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CSVTable table = tableOfBytes(c.file, c.titles, true);
    EXPECT_EQ(appErrorOf([&] { CSVWriter::output(table, Overlay(), Encoding::windows1252, std::nullopt); }),
              c.expected);
  }
  // Text it can hold converts: ü and € from UTF-8.
  const CSVTable fine = tableOfBytes("a,b\nü,€\n");
  EXPECT_EQ(flat(fine, Overlay(), Encoding::windows1252), "a,b\n\xFC,\x80\n");
}

// The file's own text fits the encoding here, so the position must come from the edit: the second
// value of a row lands in column 1, the second row in row 1, and a renamed column counts as row
// -1.
TEST(CSVWriterWindows1252, EditedValuesAreCheckedBeforeAnythingIsPlanned) {
  const CSVTable table = tableOfBytes("a,b\n1,2\n");
  const std::array<std::pair<Edit, AppError>, 3> cases = {{
      {Edit::renameColumn(1, "日"), AppError::notEncodable(-1, 1)},
      {Edit::setCells(0, 0, {{"x", "ā"}}), AppError::notEncodable(0, 1)},
      {Edit::setCells(0, 1, {{"€"}, {"ǅ"}}), AppError::notEncodable(1, 1)},
  }};
  for (const auto& [edit, expected] : cases) {
    // The file has one record, but the last edit reaches row 1, so the table needs two rows before
    // the overlay is made.
    CSVTable grown = table.grown(2, 2);
    const Overlay overlay = overlayOf(grown, {edit});
    EXPECT_EQ(appErrorOf([&] { CSVWriter::output(grown, overlay, Encoding::windows1252, std::nullopt); }),
              expected);
  }
}

TEST(CSVWriter, IncompleteTablesAreNeverWritten) {
  // A prefix holds only the first part of the records. Writing it would lose the rest, so the plan
  // is refused even with no edits.
  const CSVTable table = tableOfBytes("a\n1\n2\n3\n").prefix(1);
  EXPECT_EQ(appErrorOf([&] { CSVWriter::output(table, Overlay(), std::nullopt, std::nullopt); }),
            AppError::notIndexed());
}

// A file written with any other delimiter would not read back as written.
TEST(CSVWriter, OnlyDelimitersThatReadBackAreWritten) {
  // The values hold a semicolon, a pipe, a tab and, through the edit, a comma and a quote, so a
  // change of delimiter meets text that has to be quoted.
  const CSVTable table = tableOfBytes("a,b,c\n1,2,x;y\n3,4,p|q\n5,6,\"t\tu\"\n");
  const Overlay overlay = overlayOf(table, {Edit::setCells(0, 0, {{"z,\"w"}})});
  for (uint8_t delimiter : Dialect::kDelimiters) {
    // The reader is not told the delimiter: it must find the right one from the written bytes
    // alone.
    const CSVTable back = tableOfBytes(flat(table, overlay, std::nullopt, delimiter));
    EXPECT_EQ(back.dialect().delimiter, delimiter);
    ASSERT_EQ(back.rowCount(), table.rowCount()) << int(delimiter);
    for (int64_t row = 0; row < table.rowCount(); ++row) {
      for (int64_t column = 0; column < table.columnCount(); ++column) {
        EXPECT_EQ(back.cell(row, column), table.cell(row, column, overlay)) << int(delimiter);
      }
    }
  }
  for (uint8_t delimiter : {uint8_t{'"'}, uint8_t{'\r'}, uint8_t{'\n'}, uint8_t{'x'}, uint8_t{' '},
                            uint8_t{0}, uint8_t{0xFF}}) {
    EXPECT_EQ(appErrorOf([&] { CSVWriter::output(table, Overlay(), std::nullopt, delimiter); }),
              AppError::outOfRange(AppError::Refusal::delimiter))
        << int(delimiter);
  }
}

// ---- a written file reads back as the table shown

struct ReadBack {
  const char* name;
  std::string bytes;
  // Applied in this order, so a later edit may use a row that an earlier one inserted.
  std::vector<Edit> edits;
  std::optional<Encoding> encoding;
  std::optional<uint8_t> delimiter;
  int64_t grownTo = 0;  // rows of a grown sheet, whose last row is edited
};

// A one-column file whose first `clean` rows hold no other delimiter, then
// rows that hold a semicolon: the sniffing sample saw a comma file.
std::string oneColumnFile(int clean, int dirty) {
  std::string text = "name\n";
  for (int i = 0; i < clean; ++i) text += "row number " + std::to_string(i) + "\n";
  for (int i = 0; i < dirty; ++i) text += "late;" + std::to_string(i) + "\n";
  return text;
}

std::vector<ReadBack> readBacks() {
  const std::string one = "name\nalpha\nbeta\n";
  // Deleting the first 7990 rows leaves about ten clean ones before the 20 with a semicolon, which
  // moves those from far down the file to near its top.
  const std::string late = oneColumnFile(8000, 20);
  std::vector<ReadBack> cases;
  // A one-column file has no comma to speak for itself, so a bare a;b would make the semicolon
  // look like the delimiter. The last value starts with a quote of its own, which must come back
  // as text.
  for (const char* value : {"a\tb", "a;b", "a|b", "a;b;c|d\te", "\"a;b\" c"}) {
    cases.push_back({"one column", one, {Edit::setCells(0, 0, {{value}})}, std::nullopt, std::nullopt});
    cases.push_back({"one column, new row", one, {Edit::insertRows(2, 1), Edit::setCells(2, 0, {{value}})},
                     std::nullopt, std::nullopt});
    // Growing to four rows leaves row 2 empty between beta and the edit, and it must still be read
    // back as a row.
    cases.push_back({"one column, grown", one, {Edit::setCells(3, 0, {{value}})}, std::nullopt, std::nullopt, 4});
    cases.push_back({"one column, renamed", one, {Edit::renameColumn(0, value)}, std::nullopt, std::nullopt});
    cases.push_back({"one column, UTF-16", kLE + utf16(one, false), {Edit::setCells(1, 0, {{value}})},
                     std::nullopt, std::nullopt});
    cases.push_back({"one column, as windows-1252", one, {Edit::setCells(1, 0, {{value}})},
                     Encoding::windows1252, std::nullopt});
    cases.push_back({"one column, as UTF-16", one, {Edit::setCells(1, 0, {{value}})}, Encoding::utf16BE,
                     std::nullopt});
  }
  // Deleted rows bring copied records that hold a semicolon into the sample.
  cases.push_back({"one column, rows deleted", late, {Edit::deleteRows(IndexSet::range(0, 7990))},
                   std::nullopt, std::nullopt});
  // A quoted comma re-encoded for another delimiter, and an edited one.
  cases.push_back({"one column, saved with semicolons", "name\n\"x,y\"\nz\n", {Edit::setCells(1, 0, {{"p,q"}})},
                   std::nullopt, uint8_t{';'}});
  cases.push_back({"one column, saved with tabs", "name\n\"x;y\"\nz\n", {Edit::setCells(1, 0, {{"p,q"}})},
                   std::nullopt, uint8_t{'\t'}});
  // Commas in every record outvote the one tab.
  cases.push_back({"two columns of tabs", "a\tb\nc\td\n",
                   {Edit::renameColumn(0, "p,q,r"), Edit::setCells(0, 0, {{"x,y,z"}})}, std::nullopt,
                   std::nullopt});
  cases.push_back({"two columns, quote all", "\"a\",\"b\"\n\"1\",\"2\"\n", {Edit::setCells(0, 1, {{"x;y"}})},
                   std::nullopt, std::nullopt});
  return cases;
}

TEST(CSVWriterReadBack, TheWrittenFileReadsBackAsTheTableShown) {
  for (const ReadBack& c : readBacks()) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.bytes.substr(0, 20)));
    CSVTable table = tableOfBytes(c.bytes);
    if (c.grownTo > 0) table = table.grown(c.grownTo, table.columnCount());
    Overlay overlay;
    for (const Edit& edit : c.edits) overlay.apply(edit, table);
    // ShownTable gives rows and names as they stand after inserts, deletes and renames, so its
    // indices match those of the file read back. The original table's would not.
    const ShownTable shown(table, overlay);
    const std::string written = flat(table, overlay, c.encoding, c.delimiter);
    const CSVTable back = tableOfBytes(written, table.layout().titles, table.layout().hasHeader);
    // The loops below index both tables by the shown counts, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(back.rowCount(), shown.rowCount());
    ASSERT_EQ(back.columnCount(), shown.columnCount());
    for (int64_t column = 0; column < shown.columnCount(); ++column) {
      EXPECT_EQ(back.columnNames()[static_cast<size_t>(column)], shown.columnName(column));
      for (int64_t row = 0; row < shown.rowCount(); ++row) {
        ASSERT_EQ(back.cell(row, column), shown.cell(row, column)) << row << "," << column;
      }
    }
  }
}

// Quotes are added only where a reader would otherwise find another
// delimiter; records the sniffing sample does not take in stay copied.
TEST(CSVWriterReadBack, QuotesOnlyWhatTheSniffingSampleNeeds) {
  // Each record has a comma that settles the delimiter, so t;u is left bare.
  const CSVTable many = tableOfBytes("a,b\n1,x;y\n2,p|q\n");
  const Overlay edited = overlayOf(many, {Edit::setCells(0, 0, {{"t;u"}})});
  EXPECT_EQ(flat(many, edited), "a,b\nt;u,x;y\n2,p|q\n");

  // The name line ends at byte 5, and alpha with its line feed at 11. Only that record is
  // rewritten, now with quotes, while beta is copied as O(11,16).
  const CSVTable one = tableOfBytes("name\nalpha\nbeta\n");
  const Output out = CSVWriter::output(one, overlayOf(one, {Edit::setCells(0, 0, {{"a;b"}})}), std::nullopt,
                                       std::nullopt);
  EXPECT_EQ(shapeOf(out), "O(0,5)B\"\"a;b\"\n\"O(11,16)");

  // 20000 clean rows of 13 to 17 bytes are about 329 KB, which puts the three semicolon rows far
  // down the file.
  const std::string late = oneColumnFile(20000, 3);
  const CSVTable long_ = tableOfBytes(late);
  const Overlay top = overlayOf(long_, {Edit::setCells(0, 0, {{"a;b"}})});
  const std::string written = flat(long_, top);
  // The late semicolons lie past the sample and keep their bytes.
  EXPECT_NE(written.find("\nlate;0\n"), std::string::npos);
  EXPECT_EQ(written.rfind("\"a;b\"\n", 5), 5u);
  EXPECT_EQ(tableOfBytes(written).dialect().delimiter, ',');
}

// €, ‚, ƒ, „ and Ÿ lie outside Latin-1 but have bytes between 0x80 and 0x9F. U+0081, given here as
// two UTF-8 bytes, has no character in that code page and still counts as encodable.
TEST(CSVWriter, EncodableInWindows1252) {
  const std::array<std::pair<const char*, bool>, 8> cases = {{
      {"", true}, {"plain", true}, {"ü é ÿ", true}, {"€ ‚ ƒ „ Ÿ", true}, {"\xC2\x81", true},
      {"ā", false}, {"😀", false}, {"日本", false},
  }};
  for (const auto& [text, encodable] : cases) {
    EXPECT_EQ(CSVWriter::encodableInWindows1252(text), encodable) << text;
  }
}

// 44 is the comma and 9 the tab. Upper and lower case do not matter, and an unknown or empty
// extension gives no delimiter instead of a default.
TEST(CSVWriter, DelimiterForExtension) {
  const std::array<std::pair<const char*, std::optional<uint8_t>>, 6> cases = {{
      {"csv", 44}, {"CSV", 44}, {"tsv", 9}, {"Tab", 9}, {"txt", std::nullopt}, {"", std::nullopt},
  }};
  for (const auto& [extension, expected] : cases) {
    EXPECT_EQ(CSVWriter::delimiter(extension), expected) << extension;
  }
}

}  // namespace
}  // namespace tsr
