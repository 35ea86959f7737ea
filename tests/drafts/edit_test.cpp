/*
 * Treats Edit and IndexSet as plain values: edits are built through their factories, then asked
 * for names, cells, touched columns and index maps, and compared. An index map holds one entry per
 * old position, giving the new position or -1 where the row or column is gone. Extreme int64_t
 * values go through the same calls to pin where results are clipped. The tests share no state, so
 * their order does not matter.
 */
#include "core/drafts/edit.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/drafts/index_set.h"

namespace tsr {
namespace {

TEST(EditTest, NamesByCase) {
  // Entries 0 to 2 are the cell edits and the loop relies on that split, so a new case has to
  // stand at the place of its kind. setBlocks answers with the name setCells although its kind
  // differs, so the name alone does not tell the two apart.
  const std::array<std::pair<Edit, const char*>, 12> cases{{
      {Edit::operation(Operation::setCell(0, 0, "x")), "setCell"},
      {Edit::setCells(0, 0, {}), "setCells"},
      {Edit::setBlocks({}), "setCells"},
      {Edit::insertRows(0, 1), "insertRows"},
      {Edit::deleteRows({1}), "deleteRows"},
      {Edit::restoreRows({}), "restoreRows"},
      {Edit::moveRows(0, 1, 2, false), "moveRows"},
      {Edit::insertColumns(0, 1), "insertColumns"},
      {Edit::deleteColumns({1}), "deleteColumns"},
      {Edit::restoreColumns({}), "restoreColumns"},
      {Edit::moveColumns(0, 1, 2, true), "moveColumns"},
      {Edit::renameColumn(0, "a"), "renameColumn"},
  }};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [edit, name] = cases[i];
    EXPECT_EQ(edit.name(), name);
    EXPECT_EQ(static_cast<size_t>(edit.kind()), i);  // the case tag is the case order
    EXPECT_EQ(edit.isStructural(), i >= 3) << name;
    if (i >= 3) {
      // Even deleteColumns and renameColumn, which are given a column, report no touched columns:
      // the answer covers cell values only.
      EXPECT_EQ(edit.cellCount(), 0);
      EXPECT_TRUE(edit.cellOperations().empty());
      EXPECT_TRUE(edit.touchedColumns().empty());
    }
  }
  EXPECT_EQ(Operation::setCell(1, 2, "v").name(), "setCell");
}

TEST(EditTest, CellCountsOperationsAndTouchedColumns) {
  // The lines may differ in length. Columns are counted from 4 in both, so "d" lands at row 8,
  // column 4, and the operations come out line by line.
  const Edit ragged = Edit::setCells(7, 4, {{"a", "b", "c"}, {"d"}});
  EXPECT_EQ(ragged.cellCount(), 4);
  EXPECT_EQ(ragged.touchedColumns(), (std::set<int64_t>{4, 5, 6}));
  EXPECT_EQ(ragged.cellOperations(),
            (std::vector<Operation>{Operation::setCell(7, 4, "a"), Operation::setCell(7, 5, "b"),
                                    Operation::setCell(7, 6, "c"), Operation::setCell(8, 4, "d")}));

  const Edit empty = Edit::setCells(3, 3, {});
  EXPECT_EQ(empty.cellCount(), 0);
  EXPECT_TRUE(empty.cellOperations().empty());
  EXPECT_TRUE(empty.touchedColumns().empty());

  // An empty text is a cell and an empty line is not, which gives 1 + 2 = 3 cells. The operations
  // keep the order of the blocks, while the set of columns is sorted.
  const Edit blocks = Edit::setBlocks({CellBlock{0, 9, {{"x"}}}, CellBlock{2, 1, {{"y", ""}, {}}}});
  EXPECT_EQ(blocks.cellCount(), 3);
  EXPECT_EQ(blocks.touchedColumns(), (std::set<int64_t>{1, 2, 9}));
  EXPECT_EQ(blocks.cellOperations(),
            (std::vector<Operation>{Operation::setCell(0, 9, "x"), Operation::setCell(2, 1, "y"),
                                    Operation::setCell(2, 2, "")}));

  const Edit single = Edit::operation(Operation::setCell(5, 6, "line\nbreak"));
  EXPECT_EQ(single.cellCount(), 1);
  EXPECT_EQ(single.touchedColumns(), std::set<int64_t>{6});
  EXPECT_EQ(single.cellOperations(), std::vector<Operation>{Operation::setCell(5, 6, "line\nbreak")});
}

TEST(EditTest, TouchedColumnsStopAtTheEndOfTheNumbers) {
  const int64_t top = std::numeric_limits<int64_t>::max();
  // The third value would belong to column top + 1, which int64_t cannot hold, so the columns end
  // at top.
  const Edit edit = Edit::setCells(0, top - 1, {{"a", "b", "c"}});
  EXPECT_EQ(edit.touchedColumns(), (std::set<int64_t>{top - 1, top}));
}

RestoredRun run(int64_t at, int64_t source, int64_t count) {
  RestoredRun r;
  r.at = at;
  r.source = source;
  r.count = count;
  return r;
}

// rows picks the axis that is asked about and count is its length before the edit. nullopt says
// that the edit has no map for that axis, which differs from the empty map of an axis without
// entries.
struct MapCase {
  const char* label;
  Edit edit;
  bool rows;
  int64_t count;
  std::optional<std::vector<int64_t>> expected;
};

TEST(EditTest, IndexMaps) {
  using V = std::vector<int64_t>;
  // The target of a move is counted before the moved rows are taken out: moving 2 rows from 1 to 5
  // puts them at 5 - 2 = 3 and 4, and old rows 3 and 4 close up to 1 and 2. A restore fills its
  // own places first, in whatever order the runs come: runs at 1 for 2 and at 4 for 1 leave 0, 3
  // and 5 to the old rows.
  const std::vector<MapCase> cases = {
      {"insert", Edit::insertRows(2, 3), true, 5, V{0, 1, 5, 6, 7}},
      {"insert at end", Edit::insertColumns(3, 1), false, 3, V{0, 1, 2}},
      {"delete", Edit::deleteRows({1, 2, 4}), true, 6, V{0, -1, -1, 1, -1, 2}},
      {"delete past the end", Edit::deleteRows({0, 9}), true, 3, V{-1, 0, 1}},
      {"restore", Edit::restoreRows({run(1, 1, 2), run(4, -1, 1)}), true, 3, V{0, 3, 5}},
      {"restore unsorted runs", Edit::restoreColumns({run(4, 0, 1), run(0, 0, 2)}), false, 3,
       V{2, 3, 5}},
      {"move down", Edit::moveRows(1, 2, 5, false), true, 6, V{0, 3, 4, 1, 2, 5}},
      {"move up", Edit::moveRows(4, 2, 1, true), true, 6, V{0, 3, 4, 5, 1, 2}},
      {"move to the end", Edit::moveColumns(0, 2, 5, false), false, 5, V{3, 4, 0, 1, 2}},
      {"rename over columns", Edit::renameColumn(1, "x"), false, 3, V{0, 1, 2}},
      {"rename over rows", Edit::renameColumn(1, "x"), true, 3, std::nullopt},
      {"column edit over rows", Edit::insertColumns(0, 1), true, 3, std::nullopt},
      {"column delete over rows", Edit::deleteColumns({0}), true, 3, std::nullopt},
      {"column restore over rows", Edit::restoreColumns({run(0, 0, 1)}), true, 3, std::nullopt},
      {"column move over rows", Edit::moveColumns(0, 1, 2, false), true, 3, std::nullopt},
      {"row edit over columns", Edit::moveRows(0, 1, 2, false), false, 3, std::nullopt},
      {"cell edit", Edit::setCells(0, 0, {{"a"}}), true, 3, std::nullopt},
      {"blocks", Edit::setBlocks({}), false, 3, std::nullopt},
      {"operation", Edit::operation(Operation::setCell(0, 0, "")), true, 3, std::nullopt},
      {"empty axis", Edit::insertRows(0, 4), true, 0, V{}},
  };
  for (const MapCase& c : cases) EXPECT_EQ(c.edit.indexMap(c.rows, c.count), c.expected) << c.label;
}

TEST(EditTest, IndexMapsOfHostileValuesDoNotOverflow) {
  const int64_t top = std::numeric_limits<int64_t>::max();
  const int64_t bottom = std::numeric_limits<int64_t>::min();
  // Old row 1 would move to 1 + top, so it is held at top and shares that position with row 0.
  EXPECT_EQ(Edit::insertRows(0, top).indexMap(true, 2), (std::vector<int64_t>{top, top}));
  // Just the length is checked, since from, count and to have no sensible positions here.
  EXPECT_EQ(Edit::moveRows(bottom, top, top, false).indexMap(true, 2)->size(), 2u);
  // The run starts far behind both old rows, so they stay put, and its end at top + top must not
  // be computed.
  EXPECT_EQ(Edit::restoreRows({run(top, 0, top)}).indexMap(true, 2), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(Edit::deleteRows(IndexSet::range(0, top)).indexMap(true, 2), (std::vector<int64_t>{-1, -1}));
}

TEST(EditTest, NegativeCountIsAPreconditionFailure) {
  // The death test runs the call in a child process and the empty pattern accepts any message. A
  // negative count ends the process instead of giving nullopt.
  EXPECT_DEATH((void)Edit::insertRows(0, 1).indexMap(true, -1), "");
}

TEST(EditTest, Equality) {
  EXPECT_NE(Edit::moveRows(1, 2, 5, false), Edit::moveRows(1, 2, 5, true));
  EXPECT_NE(Edit::moveRows(1, 2, 5, false), Edit::moveColumns(1, 2, 5, false));
  EXPECT_NE(Edit::setCells(0, 0, {}), Edit::setBlocks({}));
  // The set sorts and joins its members, so the order in which they were given does not count.
  EXPECT_EQ(Edit::deleteRows({3, 1, 2}), Edit::deleteRows(IndexSet::range(1, 3)));
  RestoredRun a{1, 4, 2, {{1, 1}}, {{0, {{2, "x"}}}}, {}};
  RestoredRun b = a;
  EXPECT_EQ(Edit::restoreRows({a}), Edit::restoreRows({b}));
  b.cells[0][2] = "y";
  EXPECT_NE(Edit::restoreRows({a}), Edit::restoreRows({b}));
  EXPECT_NE(Edit::restoreRows({a}), Edit::restoreRows({a, a}));
}

TEST(IndexSetTest, KeepsDisjointRanges) {
  IndexSet set{5, 1, 2, 3, 9};
  // Ranges include both ends and neighbours are joined, so adding 4 closes the gap between 1 to 3
  // and 5.
  EXPECT_EQ(set.ranges(), (std::vector<IndexSet::Range>{{1, 3}, {5, 5}, {9, 9}}));
  set.insert(4);
  EXPECT_EQ(set.ranges(), (std::vector<IndexSet::Range>{{1, 5}, {9, 9}}));
  // insertRange takes the first and the last member, whereas IndexSet::range takes a start and a
  // length.
  set.insertRange(7, 12);
  EXPECT_EQ(set.ranges(), (std::vector<IndexSet::Range>{{1, 5}, {7, 12}}));
  set.insertRange(0, 20);
  EXPECT_EQ(set.ranges(), (std::vector<IndexSet::Range>{{0, 20}}));
  EXPECT_EQ(set.count(), 21);
  EXPECT_TRUE(set.contains(20));
  EXPECT_FALSE(set.contains(21));
  EXPECT_EQ(IndexSet({2, 4}).members(), (std::vector<int64_t>{2, 4}));

  const int64_t top = std::numeric_limits<int64_t>::max();
  // Five members from top - 1 would run past the largest number, so two remain, top - 1 and top.
  IndexSet huge = IndexSet::range(top - 1, 5);
  EXPECT_EQ(huge.max(), top);
  huge.insert(top - 2);
  EXPECT_EQ(huge.ranges(), (std::vector<IndexSet::Range>{{top - 2, top}}));
  EXPECT_EQ(IndexSet::range(0, top).count(), top);
  // The range 0 to top - 1 already holds top members, so -1 makes one more than int64_t can count.
  IndexSet all = IndexSet::range(0, top);
  all.insert(-1);
  EXPECT_EQ(all.count(), top);  // saturates
  EXPECT_TRUE(IndexSet::range(3, 0).empty());
}

}  // namespace
}  // namespace tsr
