/*
 * Checks the scan that turns one column into a type, a key per row, decimal counts and a date
 * order. Small columns are built as CSV text and scanned on a hand-driven pool, then compared with
 * expected values. Two larger tests compute the answer a second way: by classifying each shown
 * cell on its own, and by handling a million rows as a single chunk. A last test covers how far
 * the tallies read before they stop. Keys are compared by their bits throughout.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/view/view_engine.h"
#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

using ViewEngine::Chunk;

const double kBlank = ViewEngine::blankKey();
const double kMisfit = ViewEngine::misfitKey();

// A one-column table with a header, one cell a line (quoted when it holds a comma).
CSVTable columnOf(const std::vector<std::string>& cells) {
  std::string text = "v\n";
  // Quotes and line breaks inside a cell are not escaped, so callers must avoid them. An empty
  // cell becomes an empty line, which still counts as a row: the "markers" case expects four keys
  // for its four cells.
  for (const auto& cell : cells) text += (cell.find(',') != std::string::npos ? "\"" + cell + "\"" : cell) + "\n";
  CSVTable table = blockOn(testing::openText(text)->index()).withLayout(0, true);
  // One column need not hold a single delimiter, so the comma is set by hand. With it, the quoted
  // "$1,234.50" stays one field.
  testing::TableAccess::dialect(table).delimiter = ',';
  return table;
}

// Runs the scan on a manual pool: nothing runs until the test says so.
ColumnData scan(const CSVTable& table, const Overlay& overlay, std::optional<DateOrder> override,
                std::optional<ColumnType> chosen, DateOrder localeOrder) {
  // Declared before the task so that it outlives it. The caller's table and overlay must last
  // until runAll has finished, which happens before this function returns.
  ManualPool pool;
  const Task<ColumnData> task = ViewEngine::columnData(table, overlay, 0, override, chosen, localeOrder, pool);
  // Holds for a table without rows too: even then the result must come from the pool and not be
  // ready at once.
  EXPECT_FALSE(task.isReady());
  pool.runAll();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

// Under == a NaN differs even from itself, and 0.0 equals -0.0. Comparing bit patterns lets a NaN
// key match its twin and keeps special keys such as kBlank and kMisfit apart from each other.
std::vector<uint64_t> bitsOf(const std::vector<double>& keys) {
  std::vector<uint64_t> bits;
  for (double k : keys) bits.push_back(std::bit_cast<uint64_t>(k));
  return bits;
}

TEST(ColumnDataTest, TypesKeysAndDecimalsOfColumns) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    std::optional<ColumnType> chosen;
    std::optional<DateOrder> override;
    DateOrder locale;
    // Judged from the cells alone, so it stays the same when a type is chosen: "4" and "word"
    // infer text even where number is chosen. The next field is the type in force, the chosen one
    // if there is one.
    ColumnType inferred;
    ColumnType type;
    // One key per row, or none when the type in force is text or empty. Dates become the digits of
    // year, month, day, hour, minute and second: 2024-01-02T10:30 gives 20240102103000. A day that
    // does not exist, such as 2024-02-30, is a misfit. A percentage keeps its written number, so
    // 12% is 12.
    std::vector<double> keys;
    // Filled for number columns only, with 0 for blanks and misfits. Trailing zeros count as
    // written: "1.50" has 2 although its key is 1.5, while "2.5e1" has 0.
    std::vector<uint8_t> decimals;
    // One number without the sign makes it false, as 7 does beside 12% and 7.5%. A chosen number
    // column without rows has nothing to contradict it and gives true.
    bool percent;
    // The cells come first: 25/04/2024 forces day/month although override and locale both say
    // month/day. Only when each cell reads both ways does the override count, and after it the
    // locale.
    std::optional<DateOrder> order;
  };
  const DateOrder dm = DateOrder::dayMonth;
  const DateOrder md = DateOrder::monthDay;
  const Case cases[] = {
      {"no rows", {}, std::nullopt, std::nullopt, dm, ColumnType::empty, ColumnType::empty, {}, {}, false, std::nullopt},
      {"no rows, chosen", {}, ColumnType::number, std::nullopt, dm, ColumnType::empty, ColumnType::number, {}, {}, true, std::nullopt},
      {"markers", {"1", "2", "n/a", ""}, std::nullopt, std::nullopt, dm, ColumnType::number, ColumnType::number,
       {1, 2, kBlank, kBlank}, {0, 0, 0, 0}, false, std::nullopt},
      {"decimals", {"1.50", "2.5e1", "-3"}, std::nullopt, std::nullopt, dm, ColumnType::number, ColumnType::number,
       {1.5, 25, -3}, {2, 0, 0}, false, std::nullopt},
      {"dollars", {"$1,234.50", "-$5"}, std::nullopt, std::nullopt, dm, ColumnType::number, ColumnType::number,
       {1234.5, -5}, {2, 0}, false, std::nullopt},
      {"two currencies", {"$1", "\xC2\xA3" "2"}, std::nullopt, std::nullopt, dm, ColumnType::text, ColumnType::text,
       {}, {}, false, std::nullopt},
      {"percentages", {"12%", "7.5%"}, std::nullopt, std::nullopt, dm, ColumnType::number, ColumnType::number,
       {12, 7.5}, {0, 1}, true, std::nullopt},
      {"one plain number", {"12%", "7.5%", "7"}, std::nullopt, std::nullopt, dm, ColumnType::number, ColumnType::number,
       {12, 7.5, 7}, {0, 1, 0}, false, std::nullopt},
      {"chosen number", {"4", "word"}, ColumnType::number, std::nullopt, dm, ColumnType::text, ColumnType::number,
       {4, kMisfit}, {0, 0}, false, std::nullopt},
      {"decided order", {"03/04/2024", "25/04/2024"}, std::nullopt, md, md, ColumnType::date, ColumnType::date,
       {20240403000000, 20240425000000}, {}, false, dm},
      {"ambiguous, override", {"03/04/2024", "05/06/2024"}, std::nullopt, md, dm, ColumnType::date, ColumnType::date,
       {20240304000000, 20240506000000}, {}, false, md},
      {"ambiguous, locale", {"03/04/2024", "05/06/2024"}, std::nullopt, std::nullopt, dm, ColumnType::date,
       ColumnType::date, {20240403000000, 20240605000000}, {}, false, dm},
      {"no order fits", {"13/04/2024", "04/13/2024"}, std::nullopt, std::nullopt, dm, ColumnType::text,
       ColumnType::text, {}, {}, false, std::nullopt},
      {"no order fits, chosen", {"13/04/2024", "04/13/2024"}, ColumnType::date, md, dm, ColumnType::text,
       ColumnType::date, {20240413000000, kMisfit}, {}, false, dm},
      {"iso dates", {"2024-01-02T10:30", "2024-02-30", "2024-03-05T14:30:15", ""}, ColumnType::date, std::nullopt,
       dm, ColumnType::text, ColumnType::date, {20240102103000, kMisfit, 20240305143015, kBlank}, {}, false, dm},
      {"booleans", {"Yes", "NO", "true", ""}, std::nullopt, std::nullopt, dm, ColumnType::boolean,
       ColumnType::boolean, {1, 0, 1, kBlank}, {}, false, std::nullopt},
      {"chosen boolean", {"yes", "3", "-"}, ColumnType::boolean, std::nullopt, dm, ColumnType::text,
       ColumnType::boolean, {1, kMisfit, kBlank}, {}, false, std::nullopt},
      {"chosen text", {"1", "2"}, ColumnType::text, std::nullopt, dm, ColumnType::number, ColumnType::text, {}, {},
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    const CSVTable table = columnOf(c.cells);
    const ColumnData data = scan(table, Overlay(), c.override, c.chosen, c.locale);
    EXPECT_EQ(data.inferred.type, c.inferred) << c.name;
    EXPECT_EQ(data.info.type, c.type) << c.name;
    EXPECT_EQ(bitsOf(data.keys), bitsOf(c.keys)) << c.name;
    EXPECT_EQ(data.decimals, c.decimals) << c.name;
    EXPECT_EQ(data.percent, c.percent) << c.name;
    EXPECT_EQ(data.order, c.order) << c.name;
  }
}

// The expected key comes from CellClass, run on one cell at a time, so the scan's handling of
// edits, row shifts and encoding is checked against a path without chunks.
TEST(ColumnDataTest, KeysAreThoseOfEachShownCell) {
  // Edited cells, inserted rows and a windows-1252 table: every key is the
  // key of the cell the overlay shows, with its bits.
  const std::string pool[] = {"", "12", "-3.25", "1e5", "7%", "n/a", "yes", "FALSE", "05/03/2024",
                              "2024-03-05", "word", " 42 ", "\x80" "5", "1,5"};
  // The fixed seed repeats the same cells on each run. Both encodings draw from this one
  // generator, so the second pass gets different cells and edits.
  std::mt19937 random(4107);
  for (bool windows : {false, true}) {
    std::vector<std::string> cells;
    for (int i = 0; i < 300; ++i) cells.push_back(pool[random() % std::size(pool)]);
    CSVTable table = columnOf(cells);
    // Only the reading changes, not the bytes: 0x80 followed by 5 now reads as five euros, where
    // in UTF-8 a lone 0x80 is malformed.
    if (windows) testing::TableAccess::dialect(table).encoding = Dialect::Encoding::windows1252;
    Overlay overlay;
    overlay.apply(Edit::insertRows(5, 3), table);
    for (int i = 0; i < 40; ++i) {
      // Rows 0 to 299 of the 303 shown can be hit, some more than once, and inserted rows among
      // them. The typed euro sign is UTF-8 in both passes, so a windows-1252 table ends up with
      // cells in two encodings.
      overlay.apply(Edit::operation(Operation::setCell(random() % 300, 0, i % 2 ? "\xE2\x82\xAC" "7" : "8.25")), table);
    }
    const Overlay::ColumnLookup lookup = overlay.columnLookup(0);
    for (ColumnType type : {ColumnType::number, ColumnType::date, ColumnType::boolean}) {
      const ColumnData data = scan(table, overlay, std::nullopt, type, DateOrder::dayMonth);
      // Stops the test on a wrong size, since the loop below indexes the keys by row.
      ASSERT_EQ(static_cast<int64_t>(data.keys.size()), overlay.rowCount(table));
      for (int64_t row = 0; row < overlay.rowCount(table); ++row) {
        const std::string text = table.cell(row, 0, overlay);
        // A windows-1252 raw field is classified on its own bytes.
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // The text from the table is UTF-8, so an unedited field goes back to the bytes it has in
        // the table. Edited rows, those found in the lookup, were typed as UTF-8 and stay as they
        // are. CellClass must be told the matching encoding.
        if (windows && !lookup.cells.count(row)) bytes = Dialect::Encoding::toWindows1252(bytes);
        const CellClass c(bytes.data(), static_cast<int64_t>(bytes.size()), windows && !lookup.cells.count(row));
        // The fallback when the type finds no value: "n/a" is blank for each type, "yes" is a
        // misfit for number and date. The checks below overwrite it, so they must come after.
        double expected = c.blank || c.missing ? kBlank : kMisfit;
        if (type == ColumnType::number && c.number) expected = c.key;
        if (type == ColumnType::boolean && c.boolean) expected = *c.boolean ? 1 : 0;
        if (type == ColumnType::date && c.date) expected = c.dateKey;
        // A slashed date has its own key, used here because the scan was given day/month as
        // locale: 05/03/2024 becomes 20240305000000. NaN means the cell has no valid reading in
        // that order.
        if (type == ColumnType::date && c.dayMonthForm && !std::isnan(c.dayMonthKey)) expected = c.dayMonthKey;
        ASSERT_EQ(std::bit_cast<uint64_t>(data.keys[static_cast<size_t>(row)]), std::bit_cast<uint64_t>(expected))
            << "row " << row << " '" << text << "' type " << rawValue(type) << " windows " << windows;
        if (type == ColumnType::number) {
          // Decimals are stored in one byte, so larger counts are capped at 255.
          ASSERT_EQ(data.decimals[static_cast<size_t>(row)], c.number ? std::min<int64_t>(c.decimals, 255) : 0);
        }
      }
    }
  }
}

TEST(ColumnDataTest, ManyChunksEqualOneOnAMillionRows) {
  // The first chunk's cells suggest a type that the rest may overturn: a date
  // order decided only far down, numbers that end in words.
  struct Case {
    const char* name;
    ColumnType type;
    std::function<std::string(int, std::mt19937&)> cell;
  };
  // Days run to 28 so that each month has them, and those above 12 settle day/month. In the late
  // case days and months stay within 1 to 9, so row 900000 alone settles month/day, against the
  // locale passed in. Earlier chunks must then follow it: 03/04/2023 is 4 March. The first word of
  // the last case stands at row 500001.
  const Case cases[] = {
      {"numbers", ColumnType::number,
       [](int i, std::mt19937& r) {
         return i % 997 == 0 ? std::string("n/a") : std::to_string(r() % 100000) + "." + std::to_string(r() % 100);
       }},
      {"day/month dates", ColumnType::date,
       [](int i, std::mt19937& r) {
         return i % 997 == 0 ? std::string("-") : std::to_string(1 + r() % 28) + "/0" + std::to_string(1 + r() % 9) + "/2024";
       }},
      {"order decided late", ColumnType::date,
       [](int i, std::mt19937& r) {
         if (i == 900000) return std::string("04/13/2024");
         return "0" + std::to_string(1 + r() % 9) + "/0" + std::to_string(1 + r() % 9) + "/2023";
       }},
      {"words late", ColumnType::text,
       [](int i, std::mt19937& r) { return i > 500000 && i % 3 == 0 ? std::string("word") : std::to_string(r() % 10); }},
  };
  std::mt19937 random(1);
  for (const auto& c : cases) {
    std::string text = "v\n";
    for (int i = 0; i < 1000000; ++i) text += c.cell(i, random) + "\n";
    CSVTable table = blockOn(testing::openText(text)->index()).withLayout(0, true);
    testing::TableAccess::dialect(table).delimiter = ',';
    // The temporary overlay lives to the end of this statement, and blockOn finishes the scan
    // within it.
    const ColumnData many = blockOn(ViewEngine::columnData(table, Overlay(), 0, std::nullopt, std::nullopt,
                                                           DateOrder::dayMonth));
    // Guards the test itself: with few chunks the comparison below would prove little.
    ASSERT_GT(ViewEngine::chunks(table.rowCount()).size(), 60u);
    EXPECT_EQ(many.info.type, c.type) << c.name;

    // The same column as one chunk.
    const auto lookup = Overlay().columnLookup(0);
    const Chunk all{0, table.rowCount()};
    const TypeTally tally = ViewEngine::chunkTally(table, lookup, all, false);
    // A text column may stop counting once its type is certain, so its tally can cover fewer rows
    // than the single chunk. The decided type must agree all the same.
    if (c.type != ColumnType::text) {
      EXPECT_EQ(many.tally, tally) << c.name;
    }
    EXPECT_EQ(many.tally.decidedType(), tally.decidedType()) << c.name;
    if (!usesKeys(c.type)) {
      EXPECT_TRUE(many.keys.empty() && many.decimals.empty()) << c.name;
      continue;
    }
    std::vector<double> keys(static_cast<size_t>(all.upper));
    std::vector<uint8_t> decimals(c.type == ColumnType::number ? keys.size() : 0);
    // Takes the order the full scan settled on, so both sides read slashed dates alike. Columns
    // other than numbers have no decimals buffer and pass null.
    EXPECT_EQ(ViewEngine::chunkKeys(table, lookup, all, c.type, many.order, DateOrder::dayMonth, keys.data(),
                                    decimals.empty() ? nullptr : decimals.data()),
              all.upper);
    EXPECT_EQ(bitsOf(many.keys), bitsOf(keys)) << c.name;
    EXPECT_EQ(many.decimals, decimals) << c.name;
  }
}

TEST(ColumnDataTest, TheTypeSurveyReadsEveryColumnAsTheScanOfOneColumnDoes) {
  const CSVTable table = columnOf({"apple", "pear", "1", "2"});
  // Asks for three columns of a table that has one: the extra ones must come back as untouched
  // tallies.
  const auto tallies = ViewEngine::tallies(table, 3);
  ASSERT_EQ(tallies.size(), 3u);
  EXPECT_EQ(tallies[0].values, 2);  // stops after two ordinary words
  EXPECT_EQ(tallies[0].decidedType(), ColumnType::text);
  EXPECT_EQ(tallies[1], TypeTally());
  EXPECT_TRUE(ViewEngine::tallies(table, 0).empty());

  std::vector<std::string> codes(50, "USD");
  codes.push_back("word");
  codes.push_back("EUR");
  const auto coded = ViewEngine::tallies(columnOf(codes), 1);
  // The 50 USD and the EUR make 51 codes, and "word" is the 52nd value. As the only ordinary word
  // it is one short of the two that ended the survey above.
  EXPECT_EQ(coded[0].values, 52);  // currency codes scan on to the end
  EXPECT_EQ(coded[0].codes, 51);

  // A chosen date type scans the whole column, also once it can only be text.
  const ColumnData dates = scan(columnOf({"a", "b", "c", "2024-01-01"}), Overlay(), std::nullopt, ColumnType::date,
                                DateOrder::dayMonth);
  EXPECT_EQ(dates.tally.values, 4);
  EXPECT_EQ(bitsOf(dates.keys), bitsOf({kMisfit, kMisfit, kMisfit, 20240101000000}));
  const ColumnData words = scan(columnOf({"a", "b", "c", "2024-01-01"}), Overlay(), std::nullopt, std::nullopt,
                                DateOrder::dayMonth);
  // Without a chosen type the scan may stop at "b", since two ordinary words already make the
  // column text and text needs no keys.
  EXPECT_EQ(words.tally.values, 2);
}

}  // namespace
}  // namespace tsr
