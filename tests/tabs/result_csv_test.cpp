/*
 * Checks the CSV bytes that ResultCSV writes for a query result, and the digit grouping of counts.
 * Results are built over a parsed table and an optional overlay of edits, then compared with
 * literal text, with a plain single pass, or with what the CSV reader makes of the bytes. Random
 * tables cover edits, repeated rows and columns, and bytes that are not UTF-8. Large tables check
 * that splitting the work over a pool does not change the output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/drafts/edit.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/tabs/result_csv.h"
#include "support/csv_fixtures.h"
#include "support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::tableOf;

// Every column of the table under the overlay, named n0, n1, ...
QueryTable resultOf(const CSVTable& table, Overlay overlay = Overlay()) {
  // The overlay is moved into the snapshot first, and the counts are then asked of that copy,
  // since the parameter is empty of use after the move. No row list is set, so the rows come in
  // table order.
  QueryTable result;
  result.snapshot.table = table;
  result.snapshot.overlay = std::move(overlay);
  result.snapshot.rowCount = result.snapshot.overlay.rowCount(table);
  const int64_t columns = result.snapshot.overlay.columnLimit(table);
  std::vector<std::string> names;
  for (int64_t c = 0; c < columns; ++c) {
    result.columns.push_back(c);
    names.push_back("n" + std::to_string(c));
  }
  result.columnNames = CopyOnWrite<std::vector<std::string>>(std::move(names));
  return result;
}

// Takes the length from the buffer, so the text does not end early at a zero byte.
std::string textOf(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes->data()), static_cast<size_t>(bytes->size()));
}

// The header and all rows appended in one go on the calling thread: the reference that the pooled
// output must equal byte for byte.
std::string onePass(const QueryTable& result) {
  std::vector<uint8_t> bytes;
  ResultCSV::appendLine(*result.columnNames, bytes);
  ResultCSV::appendRows(result, 0, result.rowCount(), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The bytes read back as the result file they are: the header is the
// result's names and every cell is QueryTable::cell's text.
void expectReadsBack(const QueryTable& result, const Bytes& bytes) {
  const CSVTable back = blockOn(CSVFile::openResult(bytes)->index());
  // Stops here on a mismatch, because the loops below index the table read back by the result's
  // row numbers.
  ASSERT_EQ(back.rowCount(), result.rowCount());
  // With no columns every line is a lone LF, which reads back as one empty field.
  if (result.columnCount() > 0) {
    ASSERT_EQ(back.headerValues(), *result.columnNames);
  }
  for (int64_t r = 0; r < result.rowCount(); ++r) {
    for (int64_t c = 0; c < result.columnCount(); ++c) {
      ASSERT_EQ(back.cell(r, c), result.cell(r, c)) << "row " << r << " column " << c;
    }
  }
}

TEST(ResultCSVTest, GoldenBytes) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> names;
    std::string expected;
  };
  // Each input is parsed and written again, so quotes survive just where they are needed: a quoted
  // field of two spaces comes out bare. A short record is filled up to the column count, so "1" in
  // a table of three columns becomes "1,,".
  const std::vector<Case> cases{
      {"header alone for no rows", "a,b\n", {"a", "b"}, "a,b\n"},
      {"quoting only for LF, CR, quote and comma",
       "a,b,c,d,e,f\n\"x,y\",\"l\nm\",\"c\rd\",\"say \"\"hi\"\"\",\"  \",\"\t; \"\n",
       {"a", "b", "c", "d", "e", "f"},
       "a,b,c,d,e,f\n\"x,y\",\"l\nm\",\"c\rd\",\"say \"\"hi\"\"\",  ,\t; \n"},
      {"a title with a comma is quoted", "a,b\n1,2\n", {"x,y", "q\""}, "\"x,y\",\"q\"\"\"\n1,2\n"},
      {"empty and short fields", "a,b,c\n,,\n1\n\"\",2,\n", {"a", "b", "c"}, "a,b,c\n,,\n1,,\n,2,\n"},
      {"non-ASCII bare", "a\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n", {"\xC3\xA9"}, "\xC3\xA9\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    QueryTable result = resultOf(tableOf(c.csv, 0, true));
    // Replaces the generated n0, n1 names, so the titles go through the quoting as well.
    result.columnNames = CopyOnWrite<std::vector<std::string>>(c.names);
    EXPECT_EQ(textOf(ResultCSV::data(result)), c.expected) << c.name;
  }
}

TEST(ResultCSVTest, EditsInsertedRowsAndColumnsAndZeroColumns) {
  const CSVTable table = tableOf("a,b\n1,2\n3,4\n", 0, true);
  Overlay overlay;
  overlay.apply(Edit::setCells(0, 0, {{"new,1"}}), table);
  // Made before the row is inserted, so it empties the 4 of the second record. After the
  // insertion, row 1 would be the new blank row.
  overlay.apply(Edit::setCells(1, 1, {{""}}), table);
  overlay.apply(Edit::insertRows(1, 1), table);
  overlay.apply(Edit::insertColumns(1, 1), table);
  const QueryTable edited = resultOf(table, overlay);
  // The inserted row and the inserted column both stand at index 1, which gives the blank middle
  // record and the blank middle field of the others.
  EXPECT_EQ(textOf(ResultCSV::data(edited)), "n0,n1,n2\n\"new,1\",,2\n,,\n3,,\n");

  // Rows listed, a column twice, none at all.
  QueryTable picked = resultOf(table);
  picked.rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{1, 1, 0});
  // Rows 1, 1, 0 combined with columns 1, 1, 0: the second record "3,4" gives "4,4,3" twice, then
  // "1,2" gives "2,2,1".
  picked.columns = {1, 1, 0};
  picked.columnNames = CopyOnWrite<std::vector<std::string>>(std::vector<std::string>{"b", "b", "a"});
  EXPECT_EQ(textOf(ResultCSV::data(picked)), "b,b,a\n4,4,3\n4,4,3\n2,2,1\n");
  picked.columns.clear();
  picked.columnNames = CopyOnWrite<std::vector<std::string>>(std::vector<std::string>{});
  // Without columns each line is just its LF: one for the header and three for the listed rows.
  EXPECT_EQ(textOf(ResultCSV::data(picked)), "\n\n\n\n");
}

TEST(ResultCSVTest, FieldsThatAreNotUTF8AreDecodedAsCellsAre) {
  // Windows-1252 bytes: a Euro sign and an e acute, in a quoted field too.
  const std::string csv = "a,b\n\x80,\"caf\xE9,\"\"x\"\"\"\n";
  CSVTable windows = tableOf(csv, 0, true);
  // The dialect is set after parsing, so both tables have the same bytes and differ in the
  // declared encoding alone.
  testing::TableAccess::dialect(windows).encoding = Dialect::Encoding::windows1252;
  CSVTable utf8 = tableOf(csv, 0, true);
  testing::TableAccess::dialect(utf8).encoding = Dialect::Encoding::utf8;
  for (const CSVTable& table : {windows, utf8}) {
    const QueryTable result = resultOf(table);
    const Bytes bytes = ResultCSV::data(result);
    // Both encodings give the same text: as UTF-8 the bytes are malformed, yet the cells still
    // show the Euro sign and the accented e. Copying the source bytes through would leave invalid
    // UTF-8 in the output.
    EXPECT_EQ(textOf(bytes), "n0,n1\n\xE2\x82\xAC,\"caf\xC3\xA9,\"\"x\"\"\"\n");
    expectReadsBack(result, bytes);
  }
}

// A random text with every kind of field the writer must carry.
std::string randomField(std::mt19937& random) {
  static const std::array<std::string_view, 12> pieces{
      "plain", ",", "\r", "\n", "\"", "\xC3\xA9", "\xE2\x82\xAC", " ", "\t", "\x80", "\xFF\xFE", ""};
  std::string field;
  // Joins zero to three pieces, so a field can be empty or can mix separators with malformed
  // bytes.
  for (int n = static_cast<int>(random() % 4); n > 0; --n) field += pieces[random() % pieces.size()];
  return field;
}

// Needs at least one column, because the length of a short record is taken modulo the column
// count.
std::string randomCSV(std::mt19937& random, int64_t rows, int64_t columns) {
  std::string csv;
  for (int64_t c = 0; c < columns; ++c) csv += (c ? ",h" : "h") + std::to_string(c);
  csv += '\n';
  for (int64_t r = 0; r < rows; ++r) {
    // Some records are short.
    const int64_t fields = random() % 5 == 0 ? 1 + static_cast<int64_t>(random() % columns) : columns;
    for (int64_t c = 0; c < fields; ++c) {
      if (c) csv += ',';
      std::string field = randomField(random);
      // Half of the fields that could stand bare are quoted anyway, so the parser meets both forms
      // of the same text.
      if (random() % 2 == 0 && field.find_first_of(",\r\n\"") == std::string::npos) {
        csv += field;
      } else {
        csv += '"';
        for (char ch : field) csv += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        csv += '"';
      }
    }
    csv += '\n';
  }
  return csv;
}

TEST(ResultCSVTest, RandomTablesReadBackAsTheirCells) {
  std::mt19937 random(51);
  ThreadPool pool(4);
  for (int round = 0; round < 40; ++round) {
    const int64_t columns = 1 + static_cast<int64_t>(random() % 5);
    const CSVTable table = tableOf(randomCSV(random, static_cast<int64_t>(random() % 60), columns), 0, true);
    Overlay overlay;
    // Odd rounds go through an overlay of edits, even rounds read the table directly.
    if (round % 2 == 1) {
      for (int e = 0; e < 8; ++e) testing::randomEdit(overlay, table, random);
      // Random edits may leave no rows or no columns, and then there is no cell to set.
      if (overlay.rowCount(table) > 0 && overlay.columnLimit(table) > 0) {
        overlay.apply(Edit::setCells(0, 0, {{"a,\"b\"\r\n\xC3\xA9"}}), table);
      }
    }
    QueryTable result = resultOf(table, overlay);
    // Picks 20 rows with repeats and in no order. The row check also keeps the modulo from
    // dividing by zero.
    if (round % 3 == 0 && result.rowCount() > 0) {
      std::vector<uint32_t> rows;
      for (int i = 0; i < 20; ++i) rows.push_back(static_cast<uint32_t>(random() % result.rowCount()));
      result.rows = std::make_shared<const std::vector<uint32_t>>(std::move(rows));
    }
    // These rounds are even and so unedited, which means there is at least one column and front()
    // is valid. The repeated column gets a name that needs quoting.
    if (round % 4 == 0) {
      result.columns.push_back(result.columns.front());
      std::vector<std::string> names = *result.columnNames;
      names.push_back("again, \"quoted\"");
      result.columnNames = CopyOnWrite<std::vector<std::string>>(std::move(names));
    }
    const Bytes bytes = ResultCSV::data(result, pool);
    // The exact bytes are compared as well as the cells, since a chunk joined wrongly or a
    // needless quote could still read back the same.
    EXPECT_EQ(textOf(bytes), onePass(result));
    expectReadsBack(result, bytes);
  }
}

TEST(ResultCSVTest, ChunksGiveTheBytesOfOnePassOnBothPaths) {
  ThreadPool pool(4);
  for (const int64_t rows : {int64_t{20000}, int64_t{20001}, int64_t{100000}}) {
    const CSVTable table = tableOf(testing::gridText(rows, 3), 0, true);
    const QueryTable plain = resultOf(table);
    const std::string expected = onePass(plain);
    EXPECT_EQ(textOf(ResultCSV::data(plain, pool)), expected) << rows;
    // A rename leaves every cell as it is but takes the path through the
    // overlay.
    Overlay renamed;
    // The expected text still holds, because resultOf names columns by position and ignores the
    // new title "z".
    renamed.apply(Edit::renameColumn(0, "z"), table);
    ASSERT_FALSE(renamed.isEmpty());
    const Bytes viaOverlay = ResultCSV::data(resultOf(table, renamed), pool);
    EXPECT_EQ(textOf(viaOverlay), expected) << rows;
    // A pool that never runs its jobs: the caller encodes every chunk.
    ManualPool idle;
    // The call must finish without help from the pool; waiting for a worker here would hang.
    EXPECT_EQ(textOf(ResultCSV::data(plain, idle)), expected) << rows;
  }
}

TEST(ResultCSVTest, GroupedCount) {
  // The cases sit around the places where a comma appears: 999 has none and 1000 has the first.
  // The largest 64-bit value checks that the grouping does not overflow.
  const std::array<std::pair<int64_t, const char*>, 8> cases{{{0, "0"},
                                                              {100, "100"},
                                                              {999, "999"},
                                                              {1000, "1,000"},
                                                              {12345, "12,345"},
                                                              {1000000, "1,000,000"},
                                                              {12345678, "12,345,678"},
                                                              {INT64_MAX, "9,223,372,036,854,775,807"}}};
  for (const auto& [count, text] : cases) EXPECT_EQ(groupedCount(count), text);
}

}  // namespace
}  // namespace tsr
