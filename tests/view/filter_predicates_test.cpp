/*
 * Checks which rows of a CSV table pass a filter, first against hand-written row lists, then
 * against ReferenceFilter on random data. A table and an Overlay of edits become ColumnData, the
 * column's type and numeric keys, through dataOf; passing then turns the filter into a Test and
 * sends chunks of rows through ViewEngine::filterChunk. The column data, the filter and the
 * overlay have to describe the same column in the same state, or keys and cell texts would belong
 * to different rows. Two tests fill the ColumnData by hand instead, to pin down short key lists
 * and the key range an operand stands for.
 */
#include "core/view/filter_predicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/utf8.h"
#include "tests/support/view_fixtures.h"

namespace tsr {
namespace {

using ViewEngine::Chunk;
using testing::ReferenceFilter;

// Waits for the column task and reads ambiguous dates as month/day, the order that passing also
// gives to makeTest, so cells and operands are read alike. A chosen type replaces the one the
// tally of the cells would give.
ColumnData dataOf(const CSVTable& table, const Overlay& overlay, int64_t column,
                  std::optional<ColumnType> chosen = std::nullopt) {
  return blockOn(ViewEngine::columnData(table, overlay, column, std::nullopt, chosen, DateOrder::monthDay));
}

// The rows that pass, run as `pieces` chunks over the positions of `rows`
// (every row when absent).
std::vector<uint32_t> passing(const Filter& filter, const CSVTable& table, const Overlay& overlay,
                              const ColumnData& data, const TextCollation& collation, size_t pieces = 1,
                              const std::vector<uint32_t>* rows = nullptr) {
  // The Test depends on the filter and the column but not on a row range, so one serves all the
  // chunks.
  const ViewEngine::Test test = ViewEngine::makeTest(filter, data, DateOrder::monthDay, collation);
  const Overlay::ColumnLookup lookup = overlay.columnLookup(filter.column);
  // With a row list, m counts positions in that list and the chunks index into it; the results are
  // still row numbers.
  const int64_t m = rows ? static_cast<int64_t>(rows->size()) : overlay.rowCount(table);
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < pieces; ++i) {
    // Multiplying before dividing makes neighbouring chunks share a bound, so no position is lost
    // or taken twice. Eight rows in three pieces give 0 to 2, 2 to 5 and 5 to 8, the upper bound
    // excluded.
    const Chunk chunk{static_cast<int64_t>(i) * m / static_cast<int64_t>(pieces),
                      static_cast<int64_t>(i + 1) * m / static_cast<int64_t>(pieces)};
    const auto part = ViewEngine::filterChunk(chunk, rows, test, data, table, lookup.cells, lookup.baseColumn,
                                              lookup.rowSources);
    // Appending in chunk order keeps the result in the order one chunk would give, so the tests
    // can compare whole vectors.
    kept.insert(kept.end(), part.begin(), part.end());
  }
  return kept;
}

// Puts the cells in column 0 under a header, so row 0 is the first cell and not the header. The
// "x" in the second column leaves text in a row whose tested cell is blank.
std::vector<std::vector<std::string>> rowsOf(const std::vector<std::string>& column) {
  std::vector<std::vector<std::string>> rows = {{"v", "w"}};
  for (const std::string& cell : column) rows.push_back({cell, "x"});
  return rows;
}

// Binds the condition to column 0, where rowsOf puts the cells under test. The second operand is
// needed for between.
Filter condition(Comparison comparison, std::string value, std::optional<std::string> second = std::nullopt) {
  return Filter::condition(0, comparison, std::move(value), std::move(second));
}

// Runs fixed columns through the comparisons and compares the row numbers kept. Blank cells fail
// the ordering and text comparisons but pass notEqual, and a cell that does not fit the column's
// type does likewise under the numeric comparisons.
TEST(FilterPredicatesTest, EachComparisonOnItsColumnType) {
  // The literal for row 7 is split because a hex escape takes in as many hex digits as follow:
  // unsplit, the c of "clair" would become part of the escape.
  const std::vector<std::string> text = {"Pear", "PEAR", " pear", "pears", "", "pear", "caf\xC3\xA9",
                                         "\xC3\x89" "clair", "a", "A", "b", "B", "c", "D", "dog"};
  // Row 5 has the key 1234, so it is greater than 10, yet contains "12" misses it because that
  // looks at the text "1,234". Row 3 is the misfit: it passes notEqual "10" and fails greater
  // "10".
  const std::vector<std::string> number = {"11", "10", "", "abc", "12.5", "1,234", "-3", "100"};
  // An operand without a time covers its whole day: rows 0, 1 and 6 equal 2024-03-05, and row 6 at
  // 23:59 is not greater than it. With T10:00 the operand is a single moment and matches row 1
  // alone.
  const std::vector<std::string> date = {"2024-03-05", "2024-03-05T10:00", "2024-03-04 23:59", "2024-03-06",
                                         "2024-03-01", "", "2024-03-05 23:59"};
  const std::vector<std::string> boolean = {"yes", "no", "", "true", "NO"};
  // The middle cell tells two notions of empty apart: isEmpty takes spaces as blank and keeps rows
  // 0, 1 and 2, while a value set holding "" compares the text and keeps 0 and 2.
  const std::vector<std::string> empty = {"", "  ", ""};
  struct Case {
    // The address also picks the column type further down, so a case has to point at one of the
    // vectors above and not at a copy.
    const std::vector<std::string>* column;
    Filter filter;
    std::vector<uint32_t> rows;
  };
  // Text comparisons ignore case but not accents: "pear" equals rows 0, 1 and 5, and "cafe" equals
  // none. Between includes both ends: from "b" to "d" it keeps "D", which equals "d", but not
  // "dog", which sorts after it. An operand that is not a number, as in greater "abc", keeps no
  // row of a number column.
  const std::vector<Case> cases = {
      {&text, condition(Comparison::equal, "pear"), {0, 1, 5}},
      {&text, condition(Comparison::notEqual, "pear"), {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {&text, condition(Comparison::contains, "EA"), {0, 1, 2, 3, 5}},
      {&text, condition(Comparison::startsWith, "\xC3\xA9"), {7}},
      {&text, condition(Comparison::endsWith, "AR"), {0, 1, 2, 5}},
      {&text, condition(Comparison::equal, "cafe"), {}},
      {&text, condition(Comparison::equal, "CAF\xC3\x89"), {6}},
      // A blank sorts before letters; accents come after case.
      {&text, condition(Comparison::less, "b"), {2, 8, 9}},
      {&text, condition(Comparison::between, "b", "d"), {6, 10, 11, 12, 13}},
      {&text, condition(Comparison::isEmpty, ""), {4}},
      // An empty needle holds in every cell that is not blank, whichever path it takes.
      {&text, condition(Comparison::contains, ""), {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {&text, condition(Comparison::startsWith, ""), {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {&text, condition(Comparison::endsWith, ""), {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {&number, condition(Comparison::greater, "10"), {0, 4, 5, 7}},
      {&number, condition(Comparison::notEqual, "10"), {0, 2, 3, 4, 5, 6, 7}},
      {&number, condition(Comparison::greater, "abc"), {}},
      {&number, condition(Comparison::contains, "12"), {4}},
      {&number, condition(Comparison::isEmpty, ""), {2}},
      {&number, condition(Comparison::isNotEmpty, ""), {0, 1, 3, 4, 5, 6, 7}},
      {&number, condition(Comparison::between, "-3", "11"), {0, 1, 6}},
      {&date, condition(Comparison::equal, "2024-03-05"), {0, 1, 6}},
      {&date, condition(Comparison::equal, "2024-03-05T10:00"), {1}},
      {&date, condition(Comparison::less, "2024-03-05"), {2, 4}},
      {&date, condition(Comparison::lessOrEqual, "2024-03-05"), {0, 1, 2, 4, 6}},
      {&date, condition(Comparison::greater, "2024-03-05"), {3}},
      {&date, condition(Comparison::between, "2024-03-01", "2024-03-05"), {0, 1, 2, 4, 6}},
      {&boolean, condition(Comparison::equal, "YES"), {0, 3}},
      {&boolean, condition(Comparison::notEqual, "no"), {0, 2, 3}},
      {&empty, condition(Comparison::isEmpty, ""), {0, 1, 2}},
      {&empty, condition(Comparison::notEqual, "x"), {0, 1, 2}},
      {&empty, condition(Comparison::equal, "x"), {}},
      {&empty, condition(Comparison::isNotEmpty, ""), {}},
      {&empty, condition(Comparison::contains, "x"), {}},
      {&empty, Filter::values(0, {""}), {0, 2}},
  };
  const TextCollation collation{icu::Locale("en_US")};
  for (const Case& c : cases) {
    const CSVTable table = testing::tableOfRows(rowsOf(*c.column), false);
    // Misfits among few rows would make a column of text by the tally.
    std::optional<ColumnType> chosen;
    // Compares addresses, not contents. The text and empty columns match none of the three and
    // keep the tallied type.
    if (c.column == &number) chosen = ColumnType::number;
    if (c.column == &date) chosen = ColumnType::date;
    if (c.column == &boolean) chosen = ColumnType::boolean;
    const ColumnData data = dataOf(table, Overlay(), 0, chosen);
    // Three pieces put chunk bounds inside the column, so a row number counted from the start of a
    // chunk instead of the table would show up here.
    for (size_t pieces : {size_t{1}, size_t{3}}) {
      // The case number in the message is the distance from the start of the vector, which needs c
      // to be a reference into it.
      EXPECT_EQ(passing(c.filter, table, Overlay(), data, collation, pieces), c.rows)
          << rawValue(data.info.type) << " " << c.filter.eventName() << " pieces " << pieces << " case "
          << (&c - cases.data());
    }
  }
}

// The base cells and the edited cell hold the same text in different bytes: é is one byte in
// windows-1252 and two in UTF-8. A filter that decoded both the same way would miss row 0 or row
// 1.
TEST(FilterPredicatesTest, EditedCellsAreUTF8InAWindows1252Table) {
  const CSVTable table = testing::tableOfRows(rowsOf({"Caf\xC3\xA9", "tea", "caf\xC3\xA9"}), true);
  Overlay overlay;
  overlay.apply(Edit::operation(Operation::setCell(1, 0, "Caf\xC3\xA9")), table);
  const ColumnData data = dataOf(table, overlay, 0);
  const TextCollation collation{icu::Locale("de_DE")};
  // A value set respects case, so "café" in row 2 stays out; the equal condition below ignores
  // case and takes it in.
  EXPECT_EQ(passing(Filter::values(0, {"Caf\xC3\xA9"}), table, overlay, data, collation),
            (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(passing(condition(Comparison::equal, "CAF\xC3\x89"), table, overlay, data, collation),
            (std::vector<uint32_t>{0, 1, 2}));
  // Decomposed in the set, composed in the cells.
  EXPECT_EQ(passing(Filter::values(0, {"Cafe\xCC\x81"}), table, overlay, data, collation),
            (std::vector<uint32_t>{0, 1}));
}

// Key lists may be shorter than the table, and a row without a key counts as blank. With three
// keys for five rows, rows 3 and 4 are found by isEmpty, pass notEqual and fail greaterOrEqual.
TEST(FilterPredicatesTest, RowsPastTheKeysAreBlank) {
  ColumnData data;
  data.info = ColumnTypeInfo(ColumnType::number, std::nullopt, false);
  // Row 1 is a misfit, not a blank: isEmpty leaves it out and notEqual "5" keeps it.
  data.keys = {5, ColumnData::misfitKey(), 20};
  const CSVTable table = testing::tableOfRows(rowsOf({"5", "x", "20", "", ""}), false);
  const TextCollation collation{icu::Locale("en_US")};
  EXPECT_EQ(passing(condition(Comparison::isEmpty, ""), table, Overlay(), data, collation),
            (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(passing(condition(Comparison::notEqual, "5"), table, Overlay(), data, collation),
            (std::vector<uint32_t>{1, 2, 3, 4}));
  // Two pieces over three listed rows make the position ranges 0 to 1 and 1 to 3, that is row 0,
  // then rows 2 and 4. Row 4 is past the keys and drops out.
  const std::vector<uint32_t> listed = {0, 2, 4};
  EXPECT_EQ(passing(condition(Comparison::greaterOrEqual, "5"), table, Overlay(), data, collation, 2, &listed),
            (std::vector<uint32_t>{0, 2}));
}

// An operand becomes a lowest and a highest key, both included, or nothing when the column's type
// cannot read it.
TEST(FilterPredicatesTest, OperandRangesByType) {
  ColumnData number, date, boolean, text;
  number.info = ColumnTypeInfo(ColumnType::number, std::nullopt, false);
  date.info = ColumnTypeInfo(ColumnType::date, std::nullopt, false);
  boolean.info = ColumnTypeInfo(ColumnType::boolean, std::nullopt, false);
  text.info = ColumnTypeInfo(ColumnType::text, std::nullopt, false);
  using Range = std::optional<std::pair<double, double>>;
  EXPECT_EQ(ViewEngine::operandRange("12.5", number, DateOrder::monthDay), (Range{{12.5, 12.5}}));
  EXPECT_EQ(ViewEngine::operandRange("abc", number, DateOrder::monthDay), Range());
  // Date keys are the digits of year, month, day, hour, minute and second written as one number,
  // so a bare day runs from 000000 to 235959.
  EXPECT_EQ(ViewEngine::operandRange("2024-03-05", date, DateOrder::monthDay),
            (Range{{20240305000000.0, 20240305235959.0}}));
  EXPECT_EQ(ViewEngine::operandRange("2024-03-05T10:00", date, DateOrder::monthDay),
            (Range{{20240305100000.0, 20240305100000.0}}));
  // A day/month date read by the fallback order, unless the column has one.
  EXPECT_EQ(ViewEngine::operandRange("03/05/2024", date, DateOrder::dayMonth),
            (Range{{20240503000000.0, 20240503235959.0}}));
  // The column's own order now outranks the fallback in the call: 03/05/2024 turns from 3 May into
  // 5 March.
  date.order = DateOrder::monthDay;
  EXPECT_EQ(ViewEngine::operandRange("03/05/2024", date, DateOrder::dayMonth),
            (Range{{20240305000000.0, 20240305235959.0}}));
  EXPECT_EQ(ViewEngine::operandRange("TRUE", boolean, DateOrder::monthDay), (Range{{1.0, 1.0}}));
  EXPECT_EQ(ViewEngine::operandRange("no", boolean, DateOrder::monthDay), (Range{{0.0, 0.0}}));
  EXPECT_EQ(ViewEngine::operandRange("maybe", boolean, DateOrder::monthDay), Range());
  // A text column has no numeric keys to compare with, so even an operand that looks like a number
  // gives no range.
  EXPECT_EQ(ViewEngine::operandRange("1", text, DateOrder::monthDay), Range());
}

// Random columns of every kind, in UTF-8 and windows-1252 tables, with cell
// edits and a rearranged row axis, each comparison with each needle, as one
// chunk and as many, over every row and over a row list: the rows agree with
// the reference row for row.
TEST(FilterPredicatesTest, AgreeWithTheReferenceOnRandomColumns) {
  // The fixed seed repeats the same tables and filters on each run, so a round named in a failure
  // can be run again.
  std::mt19937_64 random(27);
  // Collects the types the columns really got. The check at the end fails if, say, the text column
  // was never tallied as text.
  std::set<ColumnType> seen;
  const std::array<const char*, 3> locales = {"en_US", "de_DE", "sv_SE"};
  for (int round = 0; round < 12; ++round) {
    // Encoding and locale both follow round modulo 3, so the windows-1252 rounds are 1, 4, 7 and
    // 10, under de_DE. Edits follow the parity, so rounds 4 and 10 have them and 1 and 7 do not.
    const bool windows1252 = round % 3 == 1;
    const icu::Locale locale(locales[static_cast<size_t>(round) % locales.size()]);
    const TextCollation collation(locale);
    const ReferenceFilter reference(locale);
    const size_t rowCount = 60 + random() % 80;
    std::vector<std::vector<std::string>> rows = {{"text", "number", "date", "boolean"}};
    for (size_t r = 0; r < rowCount; ++r) {
      rows.push_back({testing::randomCell(random, testing::CellMix::text),
                      testing::randomCell(random, testing::CellMix::number),
                      testing::randomCell(random, testing::CellMix::date),
                      testing::randomCell(random, testing::CellMix::boolean)});
    }
    const CSVTable table = testing::tableOfRows(rows, windows1252);
    Overlay overlay;
    if (round % 2 == 0) {
      for (int e = 0; e < 12; ++e) {
        const auto r = static_cast<int64_t>(random() % rowCount);
        const auto c = static_cast<int64_t>(random() % 4);
        // The column index doubles as the CellMix, here and for the value sets below, so the enum
        // has to keep the order of the columns.
        std::string value = testing::randomCell(random, static_cast<testing::CellMix>(c));
        // Overlay cells are UTF-8, while a random cell may hold bytes that are not, so such a
        // value is replaced before it becomes an edit.
        if (!isValidUTF8(value)) value = "caf\xC3\xA9";
        overlay.apply(Edit::operation(Operation::setCell(r, c, value)), table);
      }
      // The row edits come after the cell edits, whose row numbers were drawn for the table as it
      // was. Afterwards a row's number no longer tells its place in the table.
      overlay.apply(Edit::insertRows(static_cast<int64_t>(random() % rowCount), 3), table);
      overlay.apply(Edit::deleteRows({static_cast<int64_t>(random() % rowCount)}), table);
      overlay.apply(Edit::moveRows(0, 5, static_cast<int64_t>(rowCount / 2), false), table);
    }
    // Taken from the overlay, because three inserted rows and one deleted row make it rowCount + 2
    // in the edited rounds.
    const int64_t n = overlay.rowCount(table);
    // Holds about two thirds of the rows in ascending order.
    std::vector<uint32_t> listed;
    for (int64_t row = 0; row < n; ++row) {
      if (random() % 3) listed.push_back(static_cast<uint32_t>(row));
    }
    for (int64_t column = 0; column < 4; ++column) {
      // The user's type setting: misfits and words would make text of these by the tally.
      const std::array<std::optional<ColumnType>, 4> chosen = {std::nullopt, ColumnType::number, ColumnType::date,
                                                               ColumnType::boolean};
      const ColumnData data = dataOf(table, overlay, column, chosen[static_cast<size_t>(column)]);
      seen.insert(data.info.type);
      std::vector<std::string> texts;
      // Reads through the overlay, so the reference sees edited text and moved rows just as the
      // filter should.
      for (int64_t row = 0; row < n; ++row) texts.push_back(table.cell(row, column, overlay));
      std::vector<Filter> filters;
      for (const Comparison comparison : kAllComparisons) {
        for (const std::string& needle : testing::needles()) {
          // Each comparison gets a second operand, so one that needs no second has to agree with
          // the reference in its presence too.
          const std::string& second = testing::needles()[random() % testing::needles().size()];
          filters.push_back(Filter::condition(column, comparison, needle, second));
        }
      }
      for (int v = 0; v < 6; ++v) {
        // The set merges equal draws, so it may hold fewer than three values. The first one also
        // gets Zürich spelled with a combining mark, to meet composed cells.
        std::set<std::string> set;
        for (int k = 0; k < 3; ++k) set.insert(testing::randomCell(random, static_cast<testing::CellMix>(column)));
        if (v == 0) set.insert("Zu\xCC\x88rich");
        filters.push_back(Filter::values(column, set));
      }
      for (const Filter& filter : filters) {
        std::vector<uint32_t> expected, expectedListed;
        for (int64_t row = 0; row < n; ++row) {
          if (reference.passes(filter, texts[static_cast<size_t>(row)], data, row, DateOrder::monthDay))
            expected.push_back(static_cast<uint32_t>(row));
        }
        for (uint32_t row : listed) {
          // The binary search relies on expected being ascending, which the row loop above
          // ensures.
          if (std::binary_search(expected.begin(), expected.end(), row)) expectedListed.push_back(row);
        }
        const std::string what = std::string(locale.getName()) + (windows1252 ? " windows-1252" : " utf-8") +
                                 " column " + std::to_string(column) + " " + std::string(filter.eventName()) +
                                 " round " + std::to_string(round);
        // An assertion, so the first disagreement ends the test instead of repeating itself over
        // the remaining filters.
        ASSERT_EQ(passing(filter, table, overlay, data, collation, 1), expected) << what;
        ASSERT_EQ(passing(filter, table, overlay, data, collation, 7), expected) << what;
        ASSERT_EQ(passing(filter, table, overlay, data, collation, 4, &listed), expectedListed) << what;
      }
    }
  }
  // Both paths were taken.
  EXPECT_EQ(seen, (std::set<ColumnType>{ColumnType::text, ColumnType::number, ColumnType::date, ColumnType::boolean}));
}

}  // namespace
}  // namespace tsr
