#include "core/view/distinct_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The values by a plain count of the shown texts: by NFC form, most rows
// first, ties by first row, each as its first row writes it.
std::vector<DistinctValue> plainCount(const CSVTable& table, const Overlay& overlay, int64_t column, int64_t limit) {
  std::map<std::string, std::pair<int64_t, int64_t>> plain;  // count, first row
  std::map<std::string, std::string> shown;                   // the first row's own text
  for (int64_t row = 0; row < overlay.rowCount(table); ++row) {
    const std::string cell = table.cell(row, column, overlay);
    auto [it, fresh] = plain.try_emplace(testing::nfc(cell), 0, row);
    if (fresh) shown[it->first] = cell;
    ++it->second.first;
  }
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> order(plain.begin(), plain.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second.first > b.second.first || (a.second.first == b.second.first && a.second.second < b.second.second);
  });
  std::vector<DistinctValue> expected;
  for (const auto& entry : order) {
    if (static_cast<int64_t>(expected.size()) == limit) break;
    expected.push_back({shown[entry.first], entry.second.first});
  }
  return expected;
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
    for (int64_t limit : {int64_t{1}, int64_t{40}, int64_t{100000}}) {
      const std::vector<DistinctValue> expected = plainCount(table, overlay, 0, limit);
      ThreadPool one(1);
      EXPECT_EQ(distinct(table, overlay, 0, limit), expected) << limit;
      EXPECT_EQ(distinct(table, overlay, 0, limit, one), expected) << limit;
    }
  }
}

// A chunk counts a field it has met by its bytes alone: fields that read
// alike but are not the same bytes, and bytes that read apart, each keep
// their own count. Few values over many chunks, so every chunk meets each
// again and again.
struct RepeatedFieldsCase {
  const char* name;
  std::vector<std::string> texts;
  bool windows1252 = false;
  // Edited rows take texts[edit % size]: typed, never decoded.
  bool edits = false;
};

const std::array<RepeatedFieldsCase, 5> kRepeatedFields = {{
    {"composed and decomposed accents", {"Z\xC3\xBCrich", "Zu\xCC\x88rich", "Porto", "Krak\xC3\xB3w"}},
    {"doubled quotes", {"say \"hi\"", "say hi", "\"\"", "\""}},
    {"alike but for the middle bytes",
     {"abcdefgh-1-ijklmnop", "abcdefgh-2-ijklmnop", "abcdefgh", "abcdefghi", "abcdefgi", "", "a", "ab"}},
    {"utf-8 bytes in windows-1252, with typed texts",
     {"\xC3\xA9\xCE\xA9", "\xC3\xA9", "caf\xC3\xA9", "tea"}, true, true},
    {"utf-8, with typed texts", {"\xC3\xA9", "e\xCC\x81", "tea", "  "}, false, true},
}};

TEST(DistinctValuesTest, RepeatedFieldsCountAsTheirTexts) {
  for (const RepeatedFieldsCase& c : kRepeatedFields) {
    std::mt19937_64 random(17);
    std::vector<std::string> cells;
    for (int i = 0; i < 40000; ++i) cells.push_back(c.texts[random() % c.texts.size()]);
    const CSVTable table = columnTable(cells, c.windows1252);
    Overlay overlay;
    if (c.edits) {
      for (int64_t row = 7; row < 40000; row += 97) {
        const std::string& text = c.texts[static_cast<size_t>(row) % c.texts.size()];
        overlay.apply(Edit::operation(Operation::setCell(row, 0, text)), table);
      }
    }
    const std::vector<DistinctValue> expected = plainCount(table, overlay, 0, 100);
    ThreadPool one(1);
    EXPECT_EQ(distinct(table, overlay, 0, 100), expected) << c.name;
    EXPECT_EQ(distinct(table, overlay, 0, 100, one), expected) << c.name;
  }
}

}  // namespace
}  // namespace tsr
