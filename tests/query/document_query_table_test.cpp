/*
 * Checks the table that queryTable takes from an open document: its column lists and names, its
 * rows, its per-column types and settings, and the data it shares with the document. The tests
 * prepare a document, read it and compare the table with the document or with values worked out by
 * hand. Tests that set steps or settings through the book call forgetCache before the read, since
 * queryTable takes a cached view state as it stands. The last test turns that round and plants a
 * cache to show that it is read.
 */
#include "core/query/query_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/edit.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using testing::ViewDocument;

constexpr const char* kFive =
    "id,name,when,amount,note\n"
    "1,Ann,2024-01-05,10,x\n"
    "2,Bob,2024-02-06,20,y\n"
    "3,Cy,2024-03-07,30,z\n";

std::vector<int64_t> upTo(int64_t n) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

TEST(DocumentQueryTableTest, HiddenColumnsLeaveShownButStayNamed) {
  ViewDocument v(kFive);
  // Columns 1 and 3 are name and amount, so the shown list must be 0, 2, 4 while the other
  // per-column lists keep all five entries.
  v.book().setSteps({ViewStep::hide(1), ViewStep::hide(3)});
  v.book().forgetCache();
  const QueryTable t = queryTable(*v.document);
  EXPECT_EQ(t.columns, upTo(5));
  EXPECT_EQ(t.shown, (std::vector<int64_t>{0, 2, 4}));
  EXPECT_EQ(*t.columnNames, (std::vector<std::string>{"id", "name", "when", "amount", "note"}));
  EXPECT_EQ(t.columnTypes.size(), 5u);
  EXPECT_EQ(t.typeSettings.size(), 5u);
  EXPECT_EQ(t.alignSettings.size(), 5u);
  EXPECT_EQ(t.dateOrders.size(), 5u);
  // A hidden column is still read.
  EXPECT_EQ(t.cell(1, 1), "Bob");
  EXPECT_EQ(t.name, "people.csv");

  ViewDocument plain(kFive);
  EXPECT_EQ(queryTable(*plain.document).shown, upTo(5));
}

TEST(DocumentQueryTableTest, EveryRowWhateverTheViewFiltersOrSorts) {
  ViewDocument v(kFive);
  // By hand, amount above 15 keeps rows 1 and 2, and id descending puts Cy before Bob, which is
  // the list 2, 1 set below.
  v.book().setSteps({ViewStep::sort(0, false),
                            ViewStep::filter(Filter::condition(3, Comparison::greater, "15"))});
  v.book().setRows(std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{2, 1}));
  v.book().forgetCache();
  // Makes sure the view really is narrowed to two rows, so the three rows expected from the table
  // do not come from a view that ignored its steps.
  ASSERT_EQ(v.document->view().rowCount, 2);
  const QueryTable t = queryTable(*v.document);
  EXPECT_EQ(t.rows, nullptr);
  EXPECT_EQ(t.rowCount(), 3);
  EXPECT_EQ(t.snapshot.rowCount, 3);
  EXPECT_EQ(t.cell(0, 1), "Ann");
  EXPECT_EQ(t.snapshot.allRows(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(DocumentQueryTableTest, StructuralEditsShapeTheTableAndLaterEditsNeverReachIt) {
  ViewDocument v(kFive);
  Overlay overlay = v.document->overlay();
  // The edits apply in turn, each with indexes as the earlier ones left them. Two blank rows push
  // Ann to 2, Bob to 3 and Cy to 4; deleting row 3 leaves Ann at 2 and Cy at 3, four rows in all.
  // The new column 1 moves name to 2 and note to 5, so deleting column 5 removes note.
  overlay.apply(Edit::insertRows(0, 2), v.document->table());
  overlay.apply(Edit::deleteRows(IndexSet{3}), v.document->table());  // Bob
  overlay.apply(Edit::insertColumns(1, 1), v.document->table());
  overlay.apply(Edit::deleteColumns(IndexSet{5}), v.document->table());  // note
  overlay.apply(Edit::renameColumn(0, "key"), v.document->table());
  overlay.apply(Edit::setCells(2, 2, {{"Anna"}}), v.document->table());
  v.document->setOverlay(overlay);
  v.book().forgetCache();

  const QueryTable t = queryTable(*v.document);
  EXPECT_EQ(t.rowCount(), 4);
  EXPECT_EQ(t.columnCount(), 5);
  EXPECT_EQ(t.columns, upTo(5));
  EXPECT_EQ(t.columnNames->front(), "key");
  EXPECT_EQ(t.columnNames->size(), 5u);
  EXPECT_EQ(t.cell(0, 0), "");
  EXPECT_EQ(t.cell(2, 2), "Anna");
  EXPECT_EQ(t.cell(3, 2), "Cy");
  EXPECT_EQ(t.cell(3, 4), "30");
  // One step outside each edge of the 4 by 5 table reads as an empty string.
  for (auto [row, column] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}, {4, 0}, {0, 5}}) {
    EXPECT_EQ(t.cell(row, column), "");
  }

  // The document goes on; the table taken before does not see it.
  Overlay later = v.document->overlay();
  later.apply(Edit::setCells(2, 2, {{"changed"}}), v.document->table());
  later.apply(Edit::deleteRows(IndexSet{0, 1}), v.document->table());
  v.document->setOverlay(later);
  EXPECT_EQ(t.cell(2, 2), "Anna");
  EXPECT_EQ(t.rowCount(), 4);
  EXPECT_EQ(queryTable(*v.document).rowCount(), 2);
}

TEST(DocumentQueryTableTest, AnUntitledSheetIsNamedAfterItsUntitledName) {
  testing::ManualServices services;
  auto sheet = services.newSheet("Untitled 3");
  const QueryTable t = queryTable(*sheet);
  EXPECT_EQ(t.name, "Untitled 3");
  EXPECT_EQ(t.columnCount(), DocumentModel::newSheetColumns);
  EXPECT_EQ(t.rowCount(), DocumentModel::newSheetRows);
}

TEST(DocumentQueryTableTest, ColumnFactsAndSharedData) {
  ViewDocument v(kFive);
  v.book().setTypeSetting(3, ColumnTypeSetting::text);
  v.book().setAlignSetting(1, ColumnAlignSetting::right);
  // An empty object is enough, because the check below compares addresses: the snapshot must hold
  // this same object, not a copy.
  auto data = std::make_shared<const ColumnData>();
  v.book().setData(4, data);
  v.book().forgetCache();
  const QueryTable t = queryTable(*v.document);
  for (int64_t c = 0; c < 5; ++c) {
    EXPECT_EQ(t.columnTypes[static_cast<size_t>(c)], v.document->columnType(c));
    EXPECT_EQ(t.dateOrders[static_cast<size_t>(c)], v.document->dateOrder(c));
  }
  EXPECT_EQ(t.typeSettings[3], ColumnTypeSetting::text);
  EXPECT_EQ(t.typeSettings[0], ColumnTypeSetting::automatic);
  EXPECT_EQ(t.alignSettings[1], ColumnAlignSetting::right);
  EXPECT_EQ(t.alignSettings[2], ColumnAlignSetting::automatic);
  EXPECT_EQ(t.columnTypes[3], ColumnType::text);
  EXPECT_EQ(t.snapshot.chosen, v.document->chosenColumnTypes());
  EXPECT_EQ(t.snapshot.data.at(4).get(), data.get());
  EXPECT_EQ(t.snapshot.localeOrder, v.document->localeOrder());
  EXPECT_EQ(t.snapshot.table.source().get(), v.document->table().source().get());
}

TEST(DocumentQueryTableTest, TheViewStateIsBuiltOnce) {
  ViewDocument v(kFive);
  v.book().setSteps({ViewStep::hide(2)});
  v.book().forgetCache();
  // Called only to fill the cache; its result is dropped.
  queryTable(*v.document);
  ASSERT_TRUE(v.book().cache().has_value());
  // A second read takes the cached state as it is rather than building it
  // again: a marked cache shows through.
  ViewState marked = *v.book().cache();
  // With column 2 hidden a rebuilt state would show 0, 1, 3, 4, so a lone 4 has to come from the
  // cache.
  marked.columns = std::vector<int64_t>{4};
  v.book().keepCache(std::move(marked));
  EXPECT_EQ(queryTable(*v.document).shown, std::vector<int64_t>{4});
}

}  // namespace
}  // namespace tsr
