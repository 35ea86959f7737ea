/*
 * Checks how the cells of a column are tallied into a type, a date order and display widths. Each
 * cell is classified, added to a tally, and the tally then decides; tallies of separate chunks can
 * be merged, and that must give the same result as one pass over all the cells. The last tests
 * cover the type info built from a tally and a given type, and the marker keys of column data.
 */
#include "core/csv/type_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/view/column_data.h"

namespace tsr {
namespace {

TypeTally tallyOf(const std::vector<std::string>& cells) {
  TypeTally tally;
  for (const auto& cell : cells) tally.add(CellClass(cell));
  return tally;
}

// The order is set only when the cells settle it. Ambiguous means that the column is a date column
// whose cells fit both orders.
struct ColumnCase {
  std::vector<std::string> cells;
  ColumnType type;
  std::optional<DateOrder> order;
  bool ambiguous;
};

TEST(TypeTallyTest, DecidesTypeAndOrder) {
  const std::string euro4 = "\xE2\x82\xAC" "4";
  // The literal is split because the 4 would otherwise be read as part of the hex escape.
  const ColumnCase columns[] = {
      {{}, ColumnType::empty, std::nullopt, false},
      {{"", "  ", ""}, ColumnType::empty, std::nullopt, false},
      {{"n/a", "-", "", "NULL"}, ColumnType::empty, std::nullopt, false},
      {{"1", "2.5", "$3"}, ColumnType::number, std::nullopt, false},
      {{"1", "2.5", "$3", euro4}, ColumnType::text, std::nullopt, false},
      {{"1", "n/a", "", "\xE2\x88\x9E"}, ColumnType::number, std::nullopt, false},
      {{"yes", "no", "YES"}, ColumnType::boolean, std::nullopt, false},
      {{"yes", "no", "YES", "1"}, ColumnType::text, std::nullopt, false},
      {{"05/03/2024", "25/03/2024"}, ColumnType::date, DateOrder::dayMonth, false},
      {{"05/03/2024"}, ColumnType::date, std::nullopt, true},
      {{"05/03/2024", "03/25/2024"}, ColumnType::date, DateOrder::monthDay, false},
      {{"25/03/2024", "03/25/2024"}, ColumnType::text, std::nullopt, false},
      {{"2024-03-05", "05/03/2024"}, ColumnType::date, std::nullopt, true},
      {{"2024-03-05", "2024-03-06T10:00"}, ColumnType::date, std::nullopt, false},
      {{"2024-03-05", "word"}, ColumnType::text, std::nullopt, false},
      {{"USD", "EUR"}, ColumnType::text, std::nullopt, false},
  };
  // One 05/03/2024 fits both orders, and adding 25/03/2024 leaves only day first, since there is
  // no month 25. Adding 03/25/2024 to that leaves no order at all, so the column falls back to
  // text. Year-first dates settle nothing either way. Blanks and markers such as "n/a" never
  // decide a type, but a second currency turns numbers into text.
  for (const auto& c : columns) {
    const TypeTally tally = tallyOf(c.cells);
    const std::string label = c.cells.empty() ? "(none)" : c.cells.front() + "...";
    EXPECT_EQ(tally.decidedType(), c.type) << label;
    EXPECT_EQ(tally.decidedOrder(), c.order) << label;
    EXPECT_EQ(tally.isAmbiguous(), c.ambiguous) << label;
  }
}

TEST(TypeTallyTest, CountsAndFlags) {
  const TypeTally money = tallyOf({"1", "2.5", "$3"});
  EXPECT_EQ(money.values, 3);
  EXPECT_EQ(money.symbols, 1);
  EXPECT_EQ(money.currency, CurrencySymbol::dollar);
  EXPECT_EQ(money.fractions, 1);
  EXPECT_EQ(money.shortFractions, 1);
  // The width includes the currency sign, so "$3" needs 2 while "2.5" needs 1 before its point.
  EXPECT_EQ(money.integerWidth, 2);
  EXPECT_EQ(money.fractionWidth, 1);

  EXPECT_TRUE(tallyOf({"10%", "20%"}).percent);
  // The infinity sign carries no percent sign yet leaves the flag set; a plain 30 clears it.
  EXPECT_TRUE(tallyOf({"10%", "\xE2\x88\x9E"}).percent);
  EXPECT_FALSE(tallyOf({"10%", "20%", "30"}).percent);

  const TypeTally mixed = tallyOf({"1e3", "0.123456", "n/a", "USD", "", "a long word"});
  // Four of the six cells count as values, as "n/a" and the blank do not. The eleven characters of
  // "a long word" leave the integer width at 3.
  EXPECT_EQ(mixed.values, 4);
  EXPECT_EQ(mixed.exponents, 1);
  EXPECT_EQ(mixed.fractions, 1);
  EXPECT_EQ(mixed.shortFractions, 0);
  EXPECT_EQ(mixed.codes, 1);
  EXPECT_EQ(mixed.integerWidth, 3);  // "n/a" counts its text width
  EXPECT_EQ(mixed.fractionWidth, 6);
  EXPECT_FALSE(mixed.number);
}

TEST(TypeTallyTest, MergingDisagreeingReadingsClearsDate) {
  TypeTally dayFirst = tallyOf({"25/03/2024"});
  const TypeTally monthFirst = tallyOf({"03/25/2024"});
  ASSERT_TRUE(dayFirst.date);
  ASSERT_TRUE(monthFirst.date);
  // Each side alone is a date column with one order left. Merging keeps only the orders both
  // allow, here none.
  dayFirst.merge(monthFirst);
  EXPECT_FALSE(dayFirst.date);
  EXPECT_EQ(dayFirst.decidedType(), ColumnType::text);

  TypeTally dollars = tallyOf({"$1"});
  dollars.merge(tallyOf({"\xC2\xA3" "2"}));
  EXPECT_FALSE(dollars.number);
  // On a clash the currency already in the left tally stays, so the order of merging matters.
  EXPECT_EQ(dollars.currency, CurrencySymbol::dollar);
}

// Cells of every kind, so random columns exercise every field of the tally.
const std::vector<std::string> kPool = {
    "",      "  ",     "12",      "-3.25",      "1,234.5", "1e5",        "7%",         "$4",
    "\xC2\xA3" "5", "\xE2\x82\xAC" "6", "n/a", "-", "yes", "FALSE", "USD", "EUR",
    "2024-03-05", "05/03/2024", "25/03/2024", "03/25/2024", "word", "\xE2\x88\x9E", "0.123456",
};

TEST(TypeTallyTest, MergedChunksEqualOneSequentialTally) {
  // The fixed seed makes a failing round repeat exactly.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Narrow pools keep whole columns typed, wide ones mix every kind.
    const size_t poolSize = 2 + random() % kPool.size() - 1;
    // The pool size lies between 1 and the whole pool, and the offset is bounded so that the
    // window never runs past the end: with 23 entries and a size of 20 it is at most 3.
    const size_t offset = random() % (kPool.size() - poolSize + 1);
    std::vector<CellClass> cells;
    const int length = random() % 60;
    for (int i = 0; i < length; ++i) cells.emplace_back(kPool[offset + random() % poolSize]);

    TypeTally sequential;
    for (const auto& c : cells) sequential.add(c);

    TypeTally merged;
    size_t at = 0;
    while (at < cells.size()) {
      // Chunks hold 0 to 7 cells. An empty one leaves the position where it was, and merging its
      // blank tally must change nothing.
      const size_t end = std::min(cells.size(), at + random() % 8);
      TypeTally chunk;
      for (; at < end; ++at) chunk.add(cells[at]);
      merged.merge(chunk);
    }
    ASSERT_EQ(merged, sequential) << "round " << round;
  }
}

TEST(ColumnTypeInfoTest, TheGivenTypeDecides) {
  const TypeTally ambiguous = tallyOf({"05/03/2024"});
  // The ambiguity of the tally is carried over only when the given type is date; as text the same
  // cells have neither an order nor an ambiguity.
  EXPECT_EQ(ColumnTypeInfo(ambiguous, ColumnType::date), ColumnTypeInfo(ColumnType::date, std::nullopt, true));
  EXPECT_EQ(ColumnTypeInfo(ambiguous, ColumnType::text), ColumnTypeInfo(ColumnType::text, std::nullopt, false));

  // A column chosen as date reads its order from the tally even when the
  // tally itself decides text.
  const TypeTally mostlyDayFirst = tallyOf({"25/03/2024", "a note"});
  ASSERT_EQ(mostlyDayFirst.decidedType(), ColumnType::text);
  EXPECT_EQ(ColumnTypeInfo(mostlyDayFirst, ColumnType::date),
            ColumnTypeInfo(ColumnType::date, DateOrder::dayMonth, false));
  // Year-first dates need no order, so a missing order alone does not mean ambiguous.
  EXPECT_EQ(ColumnTypeInfo(tallyOf({"2024-01-01"}), ColumnType::date),
            ColumnTypeInfo(ColumnType::date, std::nullopt, false));
  EXPECT_NE(ColumnTypeInfo(ColumnType::date, std::nullopt, true),
            ColumnTypeInfo(ColumnType::date, std::nullopt, false));
}

// A NaN is unequal even to itself, so comparing with == cannot recognise these keys and the
// predicates have to be used. An ordinary 0 must stay distinct from a blank.
TEST(ColumnDataTest, MarkerKeysAreDistinctNaNs) {
  static_assert(ColumnData::isBlankKey(ColumnData::blankKey()));
  static_assert(!ColumnData::isBlankKey(ColumnData::misfitKey()));
  static_assert(ColumnData::isMisfitKey(ColumnData::misfitKey()));
  EXPECT_TRUE(std::isnan(ColumnData::blankKey()));
  EXPECT_TRUE(std::isnan(ColumnData::misfitKey()));
  EXPECT_FALSE(ColumnData::isBlankKey(0.0));
}

}  // namespace
}  // namespace tsr
