/*
 * Checks how the cells of one table column add up to a TypeTally and which column type, date order
 * and widths follow from it. Tables are made from text by tableOf and read by scan, which calls
 * tally with a fresh tally and row count. The tests cover record splitting, line endings,
 * encodings, early stop and cancellation, and the last one compares chunked scans with a
 * sequential one on random tables.
 */
#include "core/csv/column_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/task.h"
#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

// A table of the text, read with the given header layout and comma-separated.
CSVTable tableOf(std::string_view text, bool hasHeader = false) {
  CSVTable table = blockOn(testing::openText(text)->index()).withLayout(0, hasHeader);
  // Set by hand, so that the split into fields does not depend on what opening the text settled
  // on.
  testing::TableAccess::dialect(table).delimiter = ',';
  return table;
}

// scanAll is on by default here, so the counts cover all the rows asked for; the early stop is
// tested by passing other options.
TypeTally scan(const CSVTable& table, int64_t column, int64_t rows, int64_t* scannedOut = nullptr,
               ColumnScanOptions options = {.utf8Rows = nullptr, .scanAll = true}) {
  TypeTally t;
  int64_t scanned = 0;
  tally(table, column, 0, rows, t, scanned, options);
  if (scannedOut) *scannedOut = scanned;
  return t;
}

TEST(ColumnScanTest, ReadsFieldsAsTheRecordsSplitThem) {
  // Quoted fields are unquoted, bytes after a closing quote belong to the
  // field, and a header record is not counted.
  const CSVTable table = tableOf(
      "amount,note,when\n"
      "\"1,234.5\",plain,2024-03-05\n"
      "\"12\"34,\"say \"\"hi\"\"\",05/03/2024\n"
      "7,\"a,b\",\"25/03/2024\"\n",
      true);
  // The quoted 12 followed by 34 reads as 1234, so all three cells are numbers. The widest integer
  // part is that of "1,234.5", with its comma.
  const TypeTally amount = scan(table, 0, 3);
  EXPECT_EQ(amount.decidedType(), ColumnType::number);
  EXPECT_EQ(amount.values, 3);
  EXPECT_EQ(amount.integerWidth, 5);  // 1,234
  EXPECT_EQ(amount.fractions, 1);
  EXPECT_EQ(scan(table, 1, 3).decidedType(), ColumnType::text);
  // 05/03/2024 can be read both ways; 25/03/2024 fits day first only, and that settles the order
  // for the column.
  const TypeTally when = scan(table, 2, 3);
  EXPECT_EQ(when.decidedType(), ColumnType::date);
  EXPECT_EQ(when.decidedOrder(), DateOrder::dayMonth);
}

TEST(ColumnScanTest, ShortRecordsAndRowsPastTheEndAreBlank) {
  const CSVTable table = tableOf("1,2,3\n4\n\n5,6\n");
  int64_t scanned = 0;
  // There are four records, one of them empty, but ten rows are asked for. Rows past the end count
  // as scanned yet add no value, just like fields a short record lacks.
  const TypeTally third = scan(table, 2, 10, &scanned);
  EXPECT_EQ(scanned, 10);
  EXPECT_EQ(third.values, 1);
  EXPECT_EQ(third.decidedType(), ColumnType::number);
  EXPECT_EQ(scan(table, 1, 10).values, 2);
  EXPECT_EQ(scan(table, 7, 10).decidedType(), ColumnType::empty);
  // A column index outside the table, negative ones included, reads as blank.
  EXPECT_EQ(scan(table, -1, 10).values, 0);
}

TEST(ColumnScanTest, LineEndingsAreNotPartOfTheCell) {
  // CRLF, a lone CR and an unterminated last record that keeps its last byte.
  const TypeTally t = scan(tableOf("10%\r\n20%\r\n30%"), 0, 3);
  EXPECT_TRUE(t.percent);
  EXPECT_EQ(t.values, 3);
  // The percent sign counts in the width, so "10%" takes 3; a carriage return left in the cell
  // would not belong to it.
  EXPECT_EQ(t.integerWidth, 3);

  EXPECT_EQ(scan(tableOf("yes\rno\r"), 0, 2).decidedType(), ColumnType::boolean);
  // The last record has no line ending to strip. Dropping its last byte anyway would leave "2" and
  // a width of 1.
  EXPECT_EQ(scan(tableOf("5\n20"), 0, 2).integerWidth, 2);
}

TEST(ColumnScanTest, Windows1252RowsAndTheUTF8Exceptions) {
  // The literal is split because a hex escape takes in all the hex digits that follow, and the 5
  // would become part of it.
  CSVTable table = tableOf("\x80" "5\n" "\xA3" "3\n");
  testing::TableAccess::dialect(table).encoding = Dialect::Encoding::windows1252;
  const TypeTally asWindows = scan(table, 0, 1);
  EXPECT_EQ(asWindows.decidedType(), ColumnType::number);
  EXPECT_EQ(asWindows.currency, CurrencySymbol::euro);

  // Row 0 is now read as UTF-8, where a lone 0x80 is invalid, so the same cell turns from an
  // amount in euros into text. The options only point to the set, so it must outlive the call.
  const std::unordered_set<int64_t> utf8Rows{0};
  TypeTally t;
  int64_t scanned = 0;
  tally(table, 0, 0, 1, t, scanned, {.utf8Rows = &utf8Rows, .scanAll = true});
  EXPECT_EQ(t.decidedType(), ColumnType::text);

  // Two symbols: no longer a number column.
  EXPECT_EQ(scan(table, 0, 2).decidedType(), ColumnType::text);
}

TEST(ColumnScanTest, EarlyStopOnceOnlyTextRemains) {
  // In these columns the scan stops at the second plain word. ISO codes do not count towards it:
  // after three codes, "word" and "x" stop it at 5, while the column with a single word is read to
  // its end.
  const std::pair<std::string, int64_t> columns[] = {
      {"apple\npear\n1\n2\n3\n", 2},
      {"\n\nn/a\napple\npear\n1\n", 5},  // blanks and markers count as scanned cells
      {"USD\nEUR\nGBP\nword\n", 4},
      {"USD\nEUR\nGBP\nword\nx\ny\n", 5},
      {"1\n2\n3\n", 3},
  };
  for (const auto& [text, stopsAfter] : columns) {
    const CSVTable table = tableOf(text);
    const int64_t rows = table.rowCount();
    int64_t scanned = 0;
    scan(table, 0, rows, &scanned, {.utf8Rows = nullptr, .scanAll = false});
    EXPECT_EQ(scanned, stopsAfter) << text;
    scan(table, 0, rows, &scanned, {.utf8Rows = nullptr, .scanAll = true});
    EXPECT_EQ(scanned, rows) << text;
  }
}

TEST(ColumnScanTest, PollsCancellationOnMultiplesOfTheRunningCount) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  const CSVTable table = tableOf(text);
  ASSERT_EQ(table.rowCount(), 20000);
  const CancelToken token = CancelToken::make();
  token.cancel();
  // The cancelled token is not passed to tally; the scope makes it the current one, which the scan
  // then polls.
  CancelScope scope(token);

  TypeTally t;
  // The poll follows the running count, not the rows of this call: from 8190 two rows lead to
  // 8192, a poll point, so only two values are added.
  int64_t scanned = 8190;  // carried over from earlier calls
  tally(table, 0, 0, 20000, t, scanned);
  EXPECT_EQ(scanned, 8192);
  EXPECT_EQ(t.values, 2);

  scanned = 0;
  tally(table, 0, 0, 20000, t, scanned);
  EXPECT_EQ(scanned, 8192);

  // A cancelled scan gives no result at all rather than a partial tally. Four even chunks would
  // hold 5000 rows each, fewer than the 8192 of the calls above.
  EXPECT_EQ(tallyColumn(table, 0, 4), std::nullopt);
}

// Cells of every kind, some quoted, so that random columns reach every field.
const std::vector<std::string> kPool = {
    "",         "12",         "-3.25",        "\"1,234.5\"",   "1e5",    "7%",
    "$4",       "\xE2\x82\xAC" "6", "n/a",      "-",             "yes",    "FALSE",
    "USD",      "EUR",        "2024-03-05",   "05/03/2024",    "25/03/2024", "03/25/2024",
    "word",     "\"a \"\"b\"\"\"", "\xE2\x88\x9E", "0.123456",     " 42 ",
};

TEST(ColumnScanTest, ChunkedScansEqualOneSequentialScan) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    // Each column draws from a window of the pool, so some stay typed.
    const int columns = 4;
    std::vector<std::pair<size_t, size_t>> windows;
    for (int c = 0; c < columns; ++c) {
      const size_t width = 1 + random() % kPool.size();
      // The remainder keeps the window inside the pool: with 23 entries and a width of 20, the
      // start is 0 to 3.
      windows.emplace_back(random() % (kPool.size() - width + 1), width);
    }
    const int rows = 1 + static_cast<int>(random() % 3000);
    std::string text = "a,b,c,d\n";
    for (int r = 0; r < rows; ++r) {
      // Draws 1 to 5 fields while the inner loop stops at 4, so both 4 and 5 give a full record
      // and about three in five are short.
      const int fields = 1 + static_cast<int>(random() % (columns + 1));  // some short records
      for (int c = 0; c < fields && c < columns; ++c) {
        if (c) text += ',';
        text += kPool[windows[c].first + random() % windows[c].second];
      }
      text += '\n';
    }
    // Two padding rows past the records.
    const CSVTable table = tableOf(text, true).grown(rows + 2, columns);
    ASSERT_EQ(table.rowCount(), rows + 2);
    for (int64_t column = 0; column < columns; ++column) {
      const TypeTally sequential = scan(table, column, rows + 2);
      // Small tables can have fewer rows than the 64 chunks, which covers chunks with nothing to
      // read.
      for (int64_t chunks : {1, 2, 3, 8, 64}) {
        const auto chunked = tallyColumn(table, column, chunks, {.utf8Rows = nullptr, .scanAll = true});
        ASSERT_TRUE(chunked.has_value());
        ASSERT_EQ(*chunked, sequential) << "round " << round << " column " << column << " chunks " << chunks;
        // With the early stop on, the counts may depend on where each chunk ends, so only the
        // decided type has to agree.
        const auto stopping = tallyColumn(table, column, chunks);
        ASSERT_EQ(stopping->decidedType(), sequential.decidedType());
      }
    }
  }
}

}  // namespace
}  // namespace tsr
