/*
 * Checks RowStore's difference walk and equality against a slow but simple model. One helper
 * collects what the walk reports; the other merges the sorted rows of both stores and keeps those
 * that differ, so the two lists can be compared directly. Stores are reached through overlays,
 * either copied and then edited or built apart from the same edits.
 */
#include "core/drafts/row_store.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using Difference = std::tuple<int64_t, std::optional<CellRow>, std::optional<CellRow>>;

std::vector<Difference> differences(const RowStore& a, const RowStore& b) {
  std::vector<Difference> out;
  a.forEachDifference(b, [&](int64_t row, const CellRow* mine, const CellRow* theirs) {
    // A null side means that store has no such row; it becomes an empty optional, as in the
    // reference. The cells are copied so that the result doesn't depend on the pointers after the
    // callback.
    out.emplace_back(row, mine ? std::optional(*mine) : std::nullopt, theirs ? std::optional(*theirs) : std::nullopt);
    return true;
  });
  return out;
}

// The same, from the two stores' sorted rows.
std::vector<Difference> reference(const RowStore& a, const RowStore& b) {
  // The map keeps rows ascending and the lists are compared in order, so the walk must also report
  // ascending rows.
  std::map<int64_t, std::pair<std::optional<CellRow>, std::optional<CellRow>>> rows;
  for (auto& [row, cells] : a.sorted()) rows[row].first = cells;
  for (auto& [row, cells] : b.sorted()) rows[row].second = cells;
  std::vector<Difference> out;
  for (auto& [row, sides] : rows) {
    // A row held by one store only differs too, as its other side stays empty.
    if (sides.first != sides.second) out.emplace_back(row, sides.first, sides.second);
  }
  return out;
}

TEST(RowStoreTest, DifferencesOfACopyEditedSinceAgreeWithTheSortedRows) {
  const CSVTable table = testing::tableOf(testing::gridText(4000, 3), 0, true);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Overlay base;
    // Enough edited rows for many blocks.
    for (int64_t r = 0; r < 4000; r += 1 + static_cast<int64_t>(random() % 3)) {
      // Steps of one to three edit about half of the 4000 rows, leaving gaps where a later edit
      // can add a row.
      base.apply(Operation::setCell(r, r % 3, "e" + std::to_string(r)), table);
    }
    Overlay copy = base;
    EXPECT_TRUE(differences(copy.rows(), base.rows()).empty());
    for (int step = 0; step < 40; ++step) {
      (void)testing::randomEdit(copy, table, random);
      // Edits pile up on the same copy, so each step compares stores that have drifted further
      // apart. The reverse direction below must swap the sides.
      ASSERT_EQ(differences(copy.rows(), base.rows()), reference(copy.rows(), base.rows())) << step;
      ASSERT_EQ(differences(base.rows(), copy.rows()), reference(base.rows(), copy.rows())) << step;
      ASSERT_EQ(copy.rows() == base.rows(), reference(copy.rows(), base.rows()).empty()) << step;
    }
  }
}

TEST(RowStoreTest, OneEditAfterACopyDiffersInOneRowAndEqualStoresBuiltApartAreEqual) {
  const CSVTable table = testing::tableOf(testing::gridText(3000, 2), 0, true);
  Overlay a, b;
  for (int64_t r = 0; r < 3000; ++r) {
    a.apply(Operation::setCell(r, 1, "v" + std::to_string(r)), table);
    b.apply(Operation::setCell(r, 1, "v" + std::to_string(r)), table);
  }
  // With no block in common, equality has to come from the cells themselves.
  EXPECT_EQ(a.rows().sharedBlocks(b.rows()), 0u);
  EXPECT_TRUE(a.rows() == b.rows());
  Overlay edited = a;
  edited.apply(Operation::setCell(1500, 0, "x"), table);
  // Row 1500 already has an edit in column 1 in both stores, so this is a changed row, not an
  // added one.
  EXPECT_EQ(differences(edited.rows(), a.rows()).size(), 1u);
  EXPECT_FALSE(edited.rows() == a.rows());
  EXPECT_FALSE(edited.rows() == b.rows());

  // Stopping early: the first difference only.
  edited.apply(Operation::setCell(2500, 0, "y"), table);
  int calls = 0;
  // Rows 1500 and 2500 now differ; returning false must end the walk before the second.
  edited.rows().forEachDifference(a.rows(), [&](int64_t row, const CellRow*, const CellRow*) {
    ++calls;
    EXPECT_EQ(row, 1500);
    return false;
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tsr
