#include "core/csv/column_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/cancel_token.h"

namespace tsr {
namespace {

// A table's text with its record starts, split at line feeds outside quotes.
struct Text {
  std::string bytes;
  std::vector<int64_t> starts;
  ColumnScanSource source;

  explicit Text(std::string text, int64_t firstDataRecord = 0, bool windows1252 = false)
      : bytes(std::move(text)) {
    starts.push_back(0);
    bool quoted = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '"') quoted = !quoted;
      if (bytes[i] == '\n' && !quoted) starts.push_back(static_cast<int64_t>(i) + 1);
    }
    const bool terminated = starts.back() == static_cast<int64_t>(bytes.size());
    if (!terminated) starts.push_back(static_cast<int64_t>(bytes.size()));
    source.text = reinterpret_cast<const uint8_t*>(bytes.data());
    source.starts = starts.data();
    source.recordCount = static_cast<int64_t>(starts.size()) - 1;
    source.firstDataRecord = firstDataRecord;
    source.lastTerminated = terminated;
    source.windows1252 = windows1252;
  }

  TypeTally scan(int64_t column, int64_t rows, int64_t* scannedOut = nullptr,
                 ColumnScanOptions options = {.utf8Rows = nullptr, .scanAll = true}) const {
    TypeTally t;
    int64_t scanned = 0;
    tally(source, column, 0, rows, t, scanned, options);
    if (scannedOut) *scannedOut = scanned;
    return t;
  }
};

TEST(ColumnScanTest, ReadsFieldsAsTheRecordsSplitThem) {
  // Quoted fields are unquoted, bytes after a closing quote belong to the
  // field, and a header record is not counted.
  const Text table(
      "amount,note,when\n"
      "\"1,234.5\",plain,2024-03-05\n"
      "\"12\"34,\"say \"\"hi\"\"\",05/03/2024\n"
      "7,\"a,b\",\"25/03/2024\"\n",
      1);
  const TypeTally amount = table.scan(0, 3);
  EXPECT_EQ(amount.decidedType(), ColumnType::number);
  EXPECT_EQ(amount.values, 3);
  EXPECT_EQ(amount.integerWidth, 5);  // 1,234
  EXPECT_EQ(amount.fractions, 1);
  EXPECT_EQ(table.scan(1, 3).decidedType(), ColumnType::text);
  const TypeTally when = table.scan(2, 3);
  EXPECT_EQ(when.decidedType(), ColumnType::date);
  EXPECT_EQ(when.decidedOrder(), DateOrder::dayMonth);
}

TEST(ColumnScanTest, ShortRecordsAndRowsPastTheEndAreBlank) {
  const Text table("1,2,3\n4\n\n5,6\n");
  int64_t scanned = 0;
  const TypeTally third = table.scan(2, 10, &scanned);
  EXPECT_EQ(scanned, 10);
  EXPECT_EQ(third.values, 1);
  EXPECT_EQ(third.decidedType(), ColumnType::number);
  EXPECT_EQ(table.scan(1, 10).values, 2);
  EXPECT_EQ(table.scan(7, 10).decidedType(), ColumnType::empty);
  EXPECT_EQ(table.scan(-1, 10).values, 0);
}

TEST(ColumnScanTest, LineEndingsAreNotPartOfTheCell) {
  // CRLF, a lone CR and an unterminated last record that keeps its last byte.
  const Text crlf("10%\r\n20%\r\n30%");
  const TypeTally t = crlf.scan(0, 3);
  EXPECT_TRUE(t.percent);
  EXPECT_EQ(t.values, 3);
  EXPECT_EQ(t.integerWidth, 3);

  Text loneCR("yes\r");
  loneCR.source.lastTerminated = true;  // ended by its CR
  EXPECT_EQ(loneCR.scan(0, 1).decidedType(), ColumnType::boolean);

  const Text lastByte("5\n20");
  EXPECT_EQ(lastByte.scan(0, 2).integerWidth, 2);
}

TEST(ColumnScanTest, Windows1252RowsAndTheUTF8Exceptions) {
  const Text table("\x80" "5\n" "\xA3" "3\n", 0, true);
  const TypeTally asWindows = table.scan(0, 1);
  EXPECT_EQ(asWindows.decidedType(), ColumnType::number);
  EXPECT_EQ(asWindows.currency, CurrencySymbol::euro);

  const std::unordered_set<int64_t> utf8Rows{0};
  TypeTally t;
  int64_t scanned = 0;
  tally(table.source, 0, 0, 1, t, scanned, {.utf8Rows = &utf8Rows, .scanAll = true});
  EXPECT_EQ(t.decidedType(), ColumnType::text);

  // Two symbols: no longer a number column.
  EXPECT_EQ(table.scan(0, 2).decidedType(), ColumnType::text);
}

TEST(ColumnScanTest, EarlyStopOnceOnlyTextRemains) {
  const std::pair<std::string, int64_t> columns[] = {
      {"apple\npear\n1\n2\n3\n", 2},
      {"\n\nn/a\napple\npear\n1\n", 5},  // blanks and markers count as scanned cells
      {"USD\nEUR\nGBP\nword\n", 4},
      {"USD\nEUR\nGBP\nword\nx\ny\n", 5},
      {"1\n2\n3\n", 3},
  };
  for (const auto& [text, stopsAfter] : columns) {
    const Text table(text);
    const int64_t rows = table.source.recordCount;
    int64_t scanned = 0;
    table.scan(0, rows, &scanned, {.utf8Rows = nullptr, .scanAll = false});
    EXPECT_EQ(scanned, stopsAfter) << text;
    table.scan(0, rows, &scanned, {.utf8Rows = nullptr, .scanAll = true});
    EXPECT_EQ(scanned, rows) << text;
  }
}

TEST(ColumnScanTest, PollsCancellationOnMultiplesOfTheRunningCount) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  const Text table(text);
  const CancelToken token = CancelToken::make();
  token.cancel();
  CancelScope scope(token);

  TypeTally t;
  int64_t scanned = 8190;  // carried over from earlier calls
  tally(table.source, 0, 0, 20000, t, scanned);
  EXPECT_EQ(scanned, 8192);
  EXPECT_EQ(t.values, 2);

  scanned = 0;
  tally(table.source, 0, 0, 20000, t, scanned);
  EXPECT_EQ(scanned, 8192);

  EXPECT_EQ(tallyColumn(table.source, 0, 20000, 4), std::nullopt);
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
      windows.emplace_back(random() % (kPool.size() - width + 1), width);
    }
    const int rows = 1 + static_cast<int>(random() % 3000);
    std::string text = "a,b,c,d\n";
    for (int r = 0; r < rows; ++r) {
      const int fields = 1 + static_cast<int>(random() % (columns + 1));  // some short records
      for (int c = 0; c < fields && c < columns; ++c) {
        if (c) text += ',';
        text += kPool[windows[c].first + random() % windows[c].second];
      }
      text += '\n';
    }
    const Text table(text, 1);
    for (int64_t column = 0; column < columns; ++column) {
      const TypeTally sequential = table.scan(column, rows + 2);
      for (int64_t chunks : {1, 2, 3, 8, 64}) {
        const auto chunked = tallyColumn(table.source, column, rows + 2, chunks, {.utf8Rows = nullptr, .scanAll = true});
        ASSERT_TRUE(chunked.has_value());
        ASSERT_EQ(*chunked, sequential) << "round " << round << " column " << column << " chunks " << chunks;
        const auto stopping = tallyColumn(table.source, column, rows + 2, chunks);
        ASSERT_EQ(stopping->decidedType(), sequential.decidedType());
      }
    }
  }
}

}  // namespace
}  // namespace tsr
