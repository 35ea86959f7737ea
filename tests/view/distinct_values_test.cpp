#include "core/view/distinct_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "tests/support/overlay_fixtures.h"
#include "tests/support/view_fixtures.h"

namespace tsr {
namespace {

std::vector<DistinctValue> distinct(const CSVTable& table, const Overlay& overlay, int64_t column, int64_t limit,
                                    Executor& executor = ThreadPool::shared()) {
  return blockOn(ViewEngine::distinctValues(table, overlay, column, limit, executor));
}

CSVTable columnTable(const std::vector<std::string>& cells, bool windows1252 = false) {
  std::vector<std::vector<std::string>> rows = {{"v"}};
  for (const auto& cell : cells) rows.push_back({cell});
  return testing::tableOfRows(rows, windows1252);
}

TEST(DistinctValuesTest, MostRowsFirstThenFirstRow) {
  const CSVTable table = columnTable({"b", "a", "b", "c", "a", "b"});
  EXPECT_EQ(distinct(table, Overlay(), 0, 10),
            (std::vector<DistinctValue>{{"b", 3}, {"a", 2}, {"c", 1}}));
  EXPECT_EQ(distinct(table, Overlay(), 0, 2), (std::vector<DistinctValue>{{"b", 3}, {"a", 2}}));
  EXPECT_TRUE(distinct(table, Overlay(), 0, 0).empty());
  EXPECT_TRUE(distinct(table, Overlay(), 0, -4).empty());
  EXPECT_TRUE(distinct(table, Overlay(), -1, 5).empty());
  EXPECT_TRUE(distinct(table, Overlay(), 1, 5).empty());
}

TEST(DistinctValuesTest, TextsAreToldApartByCanonicalForm) {
  // Blanks and case count; composed and decomposed accents are one text.
  const CSVTable table =
      columnTable({"a", "A", " a", "", "  ", "", "caf\xC3\xA9", "cafe\xCC\x81", "  "});
  EXPECT_EQ(distinct(table, Overlay(), 0, 10),
            (std::vector<DistinctValue>{{"", 2}, {"  ", 2}, {"caf\xC3\xA9", 2}, {"a", 1}, {"A", 1}, {" a", 1}}));
  const CSVTable latin = columnTable({"Caf\xC3\xA9", "tea"}, true);
  Overlay overlay;
  overlay.apply(Edit::operation(Operation::setCell(1, 0, "Caf\xC3\xA9")), latin);
  EXPECT_EQ(distinct(latin, overlay, 0, 10), (std::vector<DistinctValue>{{"Caf\xC3\xA9", 2}}));
  // Counted by the NFC form, shown as the first row writes it: a decomposed
  // accent and the angstrom sign stay as typed.
  const CSVTable first = columnTable({"Fla\xCC\x82neur", "Fl\xC3\xA2neur", "\xE2\x84\xAB", "\xC3\x85", "Fla\xCC\x82neur"});
  EXPECT_EQ(distinct(first, Overlay(), 0, 10),
            (std::vector<DistinctValue>{{"Fla\xCC\x82neur", 3}, {"\xE2\x84\xAB", 2}}));
  Overlay reordered;
  reordered.apply(Edit::moveRows(3, 1, 0, false), first);
  EXPECT_EQ(distinct(first, reordered, 0, 10),
            (std::vector<DistinctValue>{{"Fla\xCC\x82neur", 3}, {"\xC3\x85", 2}}));
}

TEST(DistinctValuesTest, InsertedColumnsAndShortRecords) {
  CSVTable table = testing::tableOf("a,b\n1,2\n3\n4,5\n", 0, true);
  EXPECT_EQ(distinct(table, Overlay(), 1, 10), (std::vector<DistinctValue>{{"2", 1}, {"", 1}, {"5", 1}}));
  const CSVTable ten = columnTable({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  Overlay overlay;
  overlay.apply(Edit::insertColumns(0, 1), ten);
  overlay.apply(Edit::operation(Operation::setCell(4, 0, "x")), ten);
  overlay.apply(Edit::operation(Operation::setCell(7, 0, "y")), ten);
  EXPECT_EQ(distinct(ten, overlay, 0, 10), (std::vector<DistinctValue>{{"", 8}, {"x", 1}, {"y", 1}}));
}

// Many chunks, with edits and moved rows: the same list as a plain count of
// the shown texts, on one thread and on many.
TEST(DistinctValuesTest, AgreesWithAPlainCountOverManyChunks) {
  std::mt19937_64 random(9);
  std::vector<std::string> cells;
  for (int i = 0; i < 50000; ++i) {
    cells.push_back(random() % 4 ? testing::randomCell(random, testing::CellMix::text)
                                 : std::to_string(random() % 3000));
  }
  for (bool windows1252 : {false, true}) {
    const CSVTable table = columnTable(cells, windows1252);
    Overlay overlay;
    overlay.apply(Edit::operation(Operation::setCell(20000, 0, "Zu\xCC\x88rich")), table);
    overlay.apply(Edit::operation(Operation::setCell(45000, 0, "Z\xC3\xBCrich")), table);
    overlay.apply(Edit::operation(Operation::setCell(46000, 0, "Zu\xCC\x88rich")), table);
    overlay.apply(Edit::moveRows(0, 100, 30000, false), table);
    overlay.apply(Edit::insertRows(40000, 2), table);
    std::map<std::string, std::pair<int64_t, int64_t>> plain;  // count, first row
    std::map<std::string, std::string> shown;                   // the first row's own text
    for (int64_t row = 0; row < overlay.rowCount(table); ++row) {
      const std::string cell = table.cell(row, 0, overlay);
      auto [it, fresh] = plain.try_emplace(testing::nfc(cell), 0, row);
      if (fresh) shown[it->first] = cell;
      ++it->second.first;
    }
    std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> order(plain.begin(), plain.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.second.first > b.second.first || (a.second.first == b.second.first && a.second.second < b.second.second);
    });
    for (int64_t limit : {int64_t{1}, int64_t{40}, int64_t{100000}}) {
      std::vector<DistinctValue> expected;
      for (const auto& entry : order) {
        if (static_cast<int64_t>(expected.size()) == limit) break;
        expected.push_back({shown[entry.first], entry.second.first});
      }
      ThreadPool one(1);
      EXPECT_EQ(distinct(table, overlay, 0, limit), expected) << limit;
      EXPECT_EQ(distinct(table, overlay, 0, limit, one), expected) << limit;
    }
  }
}

}  // namespace
}  // namespace tsr
