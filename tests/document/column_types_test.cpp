/*
 * Checks how a document decides the type of a column and how it scans a column, stores the result
 * and forgets it again. An answer comes from the first source that has one, from stored data down
 * to the sample taken of the table, so many tests write to the book directly to place a value at
 * one level. Scans run in the background and are shared between callers. Their result reaches the
 * book only if the column, the table and the document are still as they were when the scan began.
 * To act in the middle of a scan, a test calls runMain() to start it, makes its change and then
 * settles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// Columns: a number, a date, a yes/no, a text, an empty one, one that reads
// as both number and date.
constexpr std::string_view kTypes =
    "amount,day,flag,note,blank,both\n"
    "10,2024-01-05,yes,hello,,2024\n"
    "20,2024-02-06,no,world,,2023\n";

// At most one of the three readings is set. A text column matches none of them and is known by
// having values without a reading, while an empty one has no values either.
TypeTally tallyOf(ColumnType type) {
  TypeTally tally;
  tally.values = type == ColumnType::empty ? 0 : 3;
  tally.number = type == ColumnType::number;
  tally.date = type == ColumnType::date;
  tally.boolean = type == ColumnType::boolean;
  return tally;
}

// Builds stored data without scanning. The type in use and the inferred type are given apart,
// since a chosen type can differ from what the values look like; the keys stay empty.
std::shared_ptr<const ColumnData> dataOf(ColumnType type, ColumnType inferred) {
  auto data = std::make_shared<ColumnData>();
  data->info.type = type;
  data->inferred.type = inferred;
  return data;
}

// Nothing is settled here, so the answers come without a scan. The last column holds 2024 and
// 2023, which read as numbers and as dates, and number wins.
TEST(ColumnTypesTest, TheSampleDecidesWithoutAnythingElse) {
  ViewDocument v(kTypes);
  const std::vector<ColumnType> expected{ColumnType::number, ColumnType::date, ColumnType::boolean,
                                         ColumnType::text,   ColumnType::empty, ColumnType::number};
  for (size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(v.document->columnType(static_cast<int64_t>(c)), expected[c]);
    EXPECT_EQ(v.document->inferredInfo(static_cast<int64_t>(c)).type, expected[c]);
  }
}

// The order is stored data, setting, kept type, inferred type, sample. Column 0 samples as a
// number, so wherever another type is expected, the sample cannot have given the answer by chance.
// An automatic setting counts as no answer and lets the next source speak.
TEST(ColumnTypesTest, TheFirstSourceThatAnswersWins) {
  struct Case {
    const char* name;
    std::optional<ColumnType> stored;
    std::optional<ColumnTypeSetting> setting;
    std::optional<ColumnType> kept;
    std::optional<ColumnType> inferred;
    ColumnType expected;
  };
  const std::vector<Case> cases{
      {"stored data over a setting", ColumnType::text, ColumnTypeSetting::number, std::nullopt, std::nullopt, ColumnType::text},
      {"a setting over a kept type", std::nullopt, ColumnTypeSetting::boolean, ColumnType::date, std::nullopt, ColumnType::boolean},
      {"automatic is no setting", std::nullopt, ColumnTypeSetting::automatic, ColumnType::date, std::nullopt, ColumnType::date},
      {"a kept type over the inferred", std::nullopt, std::nullopt, ColumnType::date, ColumnType::text, ColumnType::date},
      {"the inferred over the sample", std::nullopt, std::nullopt, std::nullopt, ColumnType::text, ColumnType::text},
      {"the sample last", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ColumnType::number},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case, because a source set by an earlier case would outrank those
    // further down.
    ViewDocument v(kTypes);
    if (c.stored) v.book().setData(0, dataOf(*c.stored, *c.stored));
    if (c.setting) v.book().setTypeSetting(0, *c.setting);
    if (c.kept) v.book().setKeptType(0, *c.kept);
    if (c.inferred) v.book().setInferred(0, ColumnTypeInfo(*c.inferred, std::nullopt, false));
    EXPECT_EQ(v.document->columnType(0), c.expected);
  }
}

// 05/01 can be read both ways, but 25/02 only with the day first, as there is no month 25. That
// one value decides the order for the column, and a type chosen by the user still picks it up.
TEST(ColumnTypesTest, AChosenDateTakesItsOrderFromTheSample) {
  ViewDocument v("d\n05/01/2024\n25/02/2024\n");
  v.book().setTypeSetting(0, ColumnTypeSetting::date);
  const ColumnTypeInfo info = v.document->columnTypeInfo(0);
  EXPECT_EQ(info.type, ColumnType::date);
  EXPECT_EQ(info.decidedOrder, DateOrder::dayMonth);
  v.book().setTypeSetting(0, ColumnTypeSetting::text);  // no order for other types
  EXPECT_EQ(v.document->columnTypeInfo(0), ColumnTypeInfo(ColumnType::text, std::nullopt, false));
}

TEST(ColumnTypesTest, BaseColumnsFollowTheColumnAxis) {
  ViewDocument v(kTypes);
  // Kept types are stored by base column, the position in the file. This entry has to follow its
  // column when a new one is inserted in front of it.
  v.book().setKeptType(1, ColumnType::text);
  // Works on a copy of the overlay, which takes effect in the document only once it is set back.
  Overlay overlay = v.document->overlay();
  overlay.apply(Edit::insertColumns(0, 1), v.document->table());  // a new column 0
  v.document->setOverlay(overlay);
  EXPECT_EQ(v.document->sampleTally(0), TypeTally());  // inserted: no base column
  EXPECT_EQ(v.document->columnType(0), ColumnType::empty);
  // The kept type must not stick to a position: the inserted column has no base column and so
  // nothing chosen.
  EXPECT_EQ(v.document->chosenType(0), std::nullopt);
  EXPECT_EQ(v.document->columnType(1), ColumnType::number);  // the file's column 0
  EXPECT_EQ(v.document->chosenType(2), ColumnType::text);    // kept by base column 1
  EXPECT_EQ(v.document->sampleTally(99), TypeTally());       // past the sample
  const std::map<int64_t, ColumnType> chosen{{2, ColumnType::text}};
  // The result is keyed by the column's present position, so the type kept under base column 1
  // appears under 2.
  EXPECT_EQ(v.document->chosenColumnTypes(), chosen);
}

TEST(ColumnTypesTest, ChosenColumnTypesLeaveAutomaticOut) {
  ViewDocument v(kTypes);
  v.book().replaceTypeSettings({{0, ColumnTypeSetting::text},
                           {1, ColumnTypeSetting::automatic},
                           {3, ColumnTypeSetting::date}});
  const std::map<int64_t, ColumnType> expected{{0, ColumnType::text}, {3, ColumnType::date}};
  EXPECT_EQ(v.document->chosenColumnTypes(), expected);
}

TEST(ColumnTypesTest, TwoCallersShareOneScanStoredOnce) {
  ViewDocument v("n\n\n\n1\n2\n");
  // Replaces the real sample, which leaves the type at empty until a scan has run. The number
  // expected at the end can then come only from the scan.
  v.book().replaceSample({tallyOf(ColumnType::empty)});  // the sample saw no values
  EXPECT_EQ(v.document->columnType(0), ColumnType::empty);
  const Task<std::shared_ptr<const ColumnData>> first = v.document->columnData(0);
  // Asks for the type while the first caller wants the data. Both need the same scan, so the
  // second joins the first one's check.
  const Task<ColumnType> second = v.document->checkedColumnType(0);
  // Lets both callers get as far as their wait, with the scan itself still to be run. One entry in
  // checks() shows that they share it.
  v.runMain();
  EXPECT_EQ(v.book().checks().size(), 1u);
  // Taken after both callers have started, so the difference counts only what finishing the scan
  // does.
  const int changesBefore = v.changes;
  v.settle();
  ASSERT_TRUE(first.isReady() && second.isReady());
  ASSERT_NE(first.result(), nullptr);
  EXPECT_EQ(second.result(), ColumnType::number);
  // Compares pointers: the caller is given the very object that the book holds, not an equal copy.
  EXPECT_EQ(v.book().data().at(0), first.result());
  EXPECT_EQ(v.changes, changesBefore + 1);  // stored once
  EXPECT_EQ(v.book().checks().size(), 0u);
  EXPECT_EQ(v.document->columnType(0), ColumnType::number);
}

// In all three cases the result must stay out of the book, but the callers fare differently.
// Forgetting the column gives them null, while after a table change or a close they still get the
// data they asked for.
TEST(ColumnTypesTest, AChangeMidScanKeepsTheResultOutOfTheBook) {
  struct Case {
    const char* name;
    void (*change)(ViewDocument&);
    bool valueGiven;
  };
  const std::vector<Case> cases{
      {"the column forgotten", [](ViewDocument& v) { v.document->forgetColumnData(0); }, false},
      {"the table changed", [](ViewDocument& v) { v.book().raiseTableGeneration(); }, true},
      {"the document closed", [](ViewDocument& v) { DocumentAccess::lifecycle(*v.document).markClosed(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewDocument v("n\n1\n2\n");
    const Task<std::shared_ptr<const ColumnData>> check = v.document->columnData(0);
    // The scan has to be started before the change is made. Otherwise the case would test a call
    // made after the change, not a change during a scan.
    v.runMain();
    c.change(v);
    v.settle();
    ASSERT_TRUE(check.isReady());
    EXPECT_EQ(check.result() != nullptr, c.valueGiven);
    EXPECT_TRUE(v.book().data().empty());
    EXPECT_EQ(v.book().checks().size(), 0u);
  }
}

TEST(ColumnTypesTest, ColumnsOutsideTheDocumentHaveNoData) {
  ViewDocument v(kTypes);
  // The table has columns 0 to 5, so these are the nearest indexes outside on either side.
  for (const int64_t column : {int64_t{-1}, int64_t{6}}) {
    const Task<std::shared_ptr<const ColumnData>> data = v.document->columnData(column);
    const Task<ColumnType> type = v.document->checkedColumnType(column);
    v.settle();
    EXPECT_EQ(data.result(), nullptr);
    EXPECT_EQ(type.result(), ColumnType::empty);
  }
  // No token was handed out, so the calls were answered without starting any background work.
  EXPECT_TRUE(v.compute.tokens.empty());
}

// A scan can serve several callers, so it must not take over the cancelled state of the one that
// happened to start it.
TEST(ColumnTypesTest, ACancelledCallerDoesNotCutTheScan) {
  ViewDocument v("n\n1\n2\n");
  const CancelToken cancelled = CancelToken::make();
  cancelled.cancel();
  // Declared outside the block, so that the task outlives the cancel scope it was started in.
  std::optional<Task<std::shared_ptr<const ColumnData>>> check;
  {
    CancelScope scope(cancelled);
    check = v.document->columnData(0);
  }
  v.settle();
  ASSERT_TRUE(check->isReady());
  ASSERT_TRUE(v.book().data().count(0));
  // Two keys for two rows: the scan went through to the end and was not stored half done.
  EXPECT_EQ(v.book().data().at(0)->keys.size(), 2u);
}

TEST(ColumnTypesTest, StoringKeepsTheFirstAndForgettingKeepsTheInferred) {
  ViewDocument v(kTypes);
  // Puts in a sorted column and detected kinds, both of which rest on the old reading of the
  // columns. Storing new data has to drop them, or they would go on being used with values read
  // another way.
  v.book().setSorted(0, std::make_shared<const SortedColumn>());
  v.book().setDetectedKinds({});
  v.document->storeColumnData(dataOf(ColumnType::text, ColumnType::number), 0);
  EXPECT_FALSE(v.book().sorted().count(0));
  EXPECT_FALSE(v.book().detectedKinds());
  // A second result for a column that has data already is ignored, so the type does not change
  // under those who use the first.
  v.document->storeColumnData(dataOf(ColumnType::date, ColumnType::date), 0);
  EXPECT_EQ(v.document->columnType(0), ColumnType::text);  // the first stays

  v.book().setTypeSetting(0, ColumnTypeSetting::text);  // as the data was made
  v.document->forgetColumnData(0);
  // Forgetting raises the column's generation, and a rising number lets a scan started earlier be
  // told from a current one.
  EXPECT_EQ(v.book().generations().at(0), 1);
  v.book().forgetTypeSetting(0);  // back to automatic
  EXPECT_EQ(v.document->columnType(0), ColumnType::number);  // the inferred, not the sample
  // Read straight from the book, because the sample of column 0 says number as well. The inferred
  // type was part of the forgotten data and has outlived it.
  EXPECT_EQ(v.book().inferred().at(0).type, ColumnType::number);
}

// A left or right setting wins. With automatic or no setting, the type decides: numbers are
// trailing and text is leading.
TEST(ColumnTypesTest, OneAlignmentRule) {
  struct Case {
    std::optional<ColumnAlignSetting> setting;
    int64_t column;  // 0 a number, 3 a text
    bool trailing;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, true},
      {std::nullopt, 3, false},
      {ColumnAlignSetting::automatic, 0, true},
      {ColumnAlignSetting::left, 0, false},
      {ColumnAlignSetting::right, 3, true},
  };
  for (const Case& c : cases) {
    ViewDocument v(kTypes);
    if (c.setting) v.book().setAlignSetting(c.column, *c.setting);
    EXPECT_EQ(v.document->alignsTrailing(c.column), c.trailing) << c.column;
  }
}

TEST(ColumnTypesTest, AlignmentsFollowStoredDataAndSettings) {
  ViewDocument v(kTypes);
  const std::vector<ColumnAlignment>& alignments = v.document->columnAlignments();
  // Sets the length of the list to six and makes every entry leading, so the trailing entries
  // checked next must come from the refresh.
  DocumentAccess::columnLayout(*v.document)
      .realignAll(6, [](int64_t) { return ColumnAlignment::leading; });
  v.document->refreshColumnAlignments();
  EXPECT_EQ(alignments[0], ColumnAlignment::trailing);
  EXPECT_EQ(alignments[3], ColumnAlignment::leading);
  EXPECT_EQ(alignments[5], ColumnAlignment::trailing);

  // Storing data changes the column's type, so it updates that column's entry by itself, with no
  // refresh call in between.
  v.document->storeColumnData(dataOf(ColumnType::number, ColumnType::number), 3);
  EXPECT_EQ(alignments[3], ColumnAlignment::trailing);
  // Column 7 has no entry in a list of six. The call must neither write past the end nor make the
  // list longer.
  v.document->storeColumnData(dataOf(ColumnType::number, ColumnType::number), 7);  // past the list
  EXPECT_EQ(alignments.size(), 6u);
  v.book().setAlignSetting(0, ColumnAlignSetting::left);
  // A setting written directly to the book does not touch the list, so it has to be refreshed
  // here, unlike after storing data.
  v.document->refreshColumnAlignments();
  EXPECT_EQ(alignments[0], ColumnAlignment::leading);
}

TEST(ColumnTypesTest, DateColumnsAreCheckedWhenTheirSettingIsDate) {
  ViewDocument v(kTypes);
  v.book().replaceTypeSettings({{1, ColumnTypeSetting::date}, {3, ColumnTypeSetting::text}});
  // Of the three columns, 1 is set to date, 3 to text and 4 has no setting, so only column 1 is
  // scanned and stored.
  v.document->checkDateColumns({1, 3, 4});
  v.settle();
  EXPECT_TRUE(v.book().data().count(1));
  EXPECT_FALSE(v.book().data().count(3));
  EXPECT_EQ(v.book().data().size(), 1u);

  // A setting changed before its turn comes is skipped.
  ViewDocument w(kTypes);
  w.book().replaceTypeSettings({{1, ColumnTypeSetting::date}, {2, ColumnTypeSetting::date}});
  w.document->checkDateColumns({1, 2});
  // Comes after the request but before the work has run. The setting is therefore looked at when
  // the column's turn comes, not only at the call.
  w.book().forgetTypeSetting(2);
  w.settle();
  EXPECT_TRUE(w.book().data().count(1));
  EXPECT_FALSE(w.book().data().count(2));
}

TEST(ColumnTypesTest, CancellingAllChecksStoresNothing) {
  ViewDocument v(kTypes);
  const Task<std::shared_ptr<const ColumnData>> a = v.document->columnData(0);
  const Task<std::shared_ptr<const ColumnData>> b = v.document->columnData(3);
  // Starts both scans, so that there are two running checks to cancel.
  v.runMain();
  ASSERT_EQ(v.book().checks().size(), 2u);
  v.document->cancelColumnChecks();
  v.book().raiseTableGeneration();  // as its callers do
  // The checks are gone at once, before any of the cancelled work has had a chance to end.
  EXPECT_EQ(v.book().checks().size(), 0u);
  v.settle();
  // Callers of a cancelled check are still answered, with null, and are not left waiting.
  EXPECT_EQ(a.result(), nullptr);
  EXPECT_EQ(b.result(), nullptr);
  EXPECT_TRUE(v.book().data().empty());
}

}  // namespace
}  // namespace tsr
