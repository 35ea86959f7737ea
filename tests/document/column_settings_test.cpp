/*
 * Exercises the column type and alignment settings of a document from the call down to its traces:
 * the settings in the book, the undo stack, the reported events, the order of the shown rows and
 * the alignment list. Each test builds its own ViewDocument over a small table, starts a setter
 * that returns a Task, and lets queued work finish before reading the outcome. State is read
 * earlier only where a test is about overlapping calls. The tests fix three different counts that
 * are easy to mix up: events go by column, undo entries by call, and scans by the data needed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/view_engine.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::TokenPool;
using tsr::testing::ViewDocument;

// text, number, ambiguous dates, day/month dates, ISO dates.
constexpr std::string_view kTable =
    "name,amount,when,day,iso\n"
    "Ann,30,01/02/2020,13/02/2020,2020-01-02\n"
    "Bob,10,03/04/2020,01/03/2020,2020-02-03\n"
    "Cy,20,05/06/2020,02/04/2020,2020-03-04\n";

// The task has already been started by the caller; settling only lets its queued work finish. A
// failed ASSERT in here leaves this helper alone, so the calling test goes on with its own checks.
void run(ViewDocument& v, const Task<void>& task) {
  v.settle();
  ASSERT_TRUE(task.isReady());
}

TEST(ColumnSettingsTest, OnlyColumnsInsideTheDocumentAreSetEachOnce) {
  ViewDocument v(kTable);
  // The table has columns 0 to 4, so 7, -1 and 5 drop out, 5 being the first index past the end.
  // The repeated 2 is kept once, which leaves {2, 4}.
  EXPECT_EQ(v.document->settingColumns({2, 2, 7, -1, 5, 4, 2}), (std::vector<int64_t>{2, 4}));
  run(v, v.document->setColumnType(ColumnTypeSetting::number, {2, 2, 7, -1}, ColumnSettingVia::menu));
  const auto events = v.events("column_type_set");
  // Four indexes went in but only column 2 is valid, so there is one event. A repeated index must
  // not be reported twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("type").stringValue(), "number");
  EXPECT_EQ(events[0].properties.at("inferred").stringValue(), "date");
  EXPECT_EQ(events[0].properties.at("via").stringValue(), "menu");
  EXPECT_EQ(v.book().typeSettings(), (std::map<int64_t, ColumnTypeSetting>{{2, ColumnTypeSetting::number}}));
  EXPECT_EQ(v.document->columnTypeSetting(2), ColumnTypeSetting::number);
  EXPECT_EQ(v.document->columnTypeSetting(1), ColumnTypeSetting::automatic);
  ASSERT_EQ(v.document->undoStack().size(), 1u);
  // The op string is how a type change is told apart on the undo stack, and std::get throws if the
  // entry is not a ViewChange at all.
  EXPECT_EQ(std::get<ViewChange>(v.document->undoStack()[0].entry).op, "type_setting");

  // Nothing valid: nothing at all.
  run(v, v.document->setColumnAlign(ColumnAlignSetting::left, {9, -2}, ColumnSettingVia::menu));
  EXPECT_TRUE(v.events("column_align_set").empty());
  EXPECT_EQ(v.document->undoStack().size(), 1u);
}

TEST(ColumnSettingsTest, AnUnchangedSettingIsReportedButNotRecorded) {
  ViewDocument v(kTable);
  run(v, v.document->setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu));
  // Moves the manual clock on, so a timer started by this first, real change is over before the
  // repeated calls. The saveTask() check at the end then speaks for those calls only.
  v.services.scheduler->advance(2);
  ASSERT_EQ(v.document->undoStack().size(), 1u);

  run(v, v.document->setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu));
  run(v, v.document->setColumnType(ColumnTypeSetting::automatic, {0, 3}, ColumnSettingVia::menu));
  run(v, v.document->setColumnAlign(ColumnAlignSetting::automatic, {0}, ColumnSettingVia::menu));
  const auto types = v.events("column_type_set");
  // One event from the first call, one from its repetition and two from the call on columns 0 and
  // 3. Columns that were automatic already are still reported, while the undo stack stays at the
  // one entry of the real change.
  ASSERT_EQ(types.size(), 4u);
  // Inference speaks for the column, whatever its setting.
  EXPECT_EQ(types[1].properties.at("inferred").stringValue(), "number");
  EXPECT_EQ(types[1].properties.at("type").stringValue(), "text");
  EXPECT_EQ(types[2].properties.at("type").stringValue(), "automatic");
  EXPECT_EQ(v.events("column_align_set").size(), 1u);
  EXPECT_EQ(v.document->undoStack().size(), 1u);
  EXPECT_FALSE(v.savedView().saveTask());  // nothing installed
}

TEST(ColumnSettingsTest, OneUndoRestoresEveryColumnOfACall) {
  ViewDocument v(kTable);
  // Column 4 gets a setting of its own first, so the later undo has an earlier value to bring back
  // and cannot pass by merely clearing the column.
  run(v, v.document->setColumnType(ColumnTypeSetting::number, {4}, ColumnSettingVia::menu));
  run(v, v.document->setColumnType(ColumnTypeSetting::text, {1, 2, 4}, ColumnSettingVia::menu));
  run(v, v.document->setColumnAlign(ColumnAlignSetting::right, {0, 3}, ColumnSettingVia::menu));
  // Events count columns: 1 + 3 for the types and 2 for the alignments. The undo stack counts
  // calls, so it holds three entries.
  EXPECT_EQ(v.events("column_type_set").size(), 4u);
  EXPECT_EQ(v.events("column_align_set").size(), 2u);
  ASSERT_EQ(v.document->undoStack().size(), 3u);

  // The newest entry goes first. Undoing the alignments leaves the type settings of columns 1, 2
  // and 4 in place.
  ASSERT_TRUE(v.document->undo());
  v.settle();
  EXPECT_TRUE(v.book().alignSettings().empty());
  EXPECT_EQ(v.book().typeSettings().size(), 3u);
  ASSERT_TRUE(v.document->undo());
  v.settle();
  // A single undo takes back the whole call on columns 1, 2 and 4. Columns 1 and 2 lose their
  // setting, and column 4 returns to number, not to automatic.
  EXPECT_EQ(v.book().typeSettings(),
            (std::map<int64_t, ColumnTypeSetting>{{4, ColumnTypeSetting::number}}));
  ASSERT_TRUE(v.document->redo());
  v.settle();
  EXPECT_EQ(v.document->columnTypeSetting(2), ColumnTypeSetting::text);
}

TEST(ColumnSettingsTest, ARetypedSortColumnSortsAgain) {
  ViewDocument v(kTable);
  run(v, v.document->apply(ViewStep::sort(1, true), ViewSource::header));
  // The amounts are 30, 10 and 20 in rows 0, 1 and 2, so ascending order shows rows 1, 2, 0.
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{1, 2, 0}));
  // As text "10" < "20" < "30" too; with a value that differs between the two readings:
  v.editCell(0, 1, "9");
  run(v, v.document->apply(ViewStep::sort(1, false), ViewSource::header));
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{2, 1, 0}));  // 20, 10, 9
  // Nothing applies the sort again here. Changing the type of the sorted column must itself bring
  // the rows into the new order.
  run(v, v.document->setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu));
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{0, 2, 1}));  // "9", "20", "10"
  EXPECT_EQ(v.shownRows(), v.engineRows());
}

TEST(ColumnSettingsTest, TheSecondCallSeesTheFirstCallsSettings) {
  ViewDocument v(kTable);
  run(v, v.document->apply(ViewStep::sort(1, true), ViewSource::header));
  const Task<void> first =
      v.document->setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu);
  // Column 1 is being sorted by, so its new type needs the rows sorted again, and the task stays
  // open until that is done.
  EXPECT_FALSE(first.isReady());  // waiting for its view job
  // Starts while the first call is still under way. If it built on the settings from before that
  // call, storing its own result would lose the text setting of column 1, and the final map would
  // hold column 0 alone.
  const Task<void> second =
      v.document->setColumnType(ColumnTypeSetting::boolean, {0}, ColumnSettingVia::menu);
  v.settle();
  ASSERT_TRUE(first.isReady() && second.isReady());
  EXPECT_EQ(v.book().typeSettings(),
            (std::map<int64_t, ColumnTypeSetting>{{0, ColumnTypeSetting::boolean},
                                                  {1, ColumnTypeSetting::text}}));
}

TEST(ColumnSettingsTest, WhileLoadingASettingIsRefused) {
  ViewDocument v(kTable);
  v.document->setPhase(DocumentPhase::loading());
  // A refused call still completes its task, which run() checks, so a caller that awaits it does
  // not hang.
  run(v, v.document->setColumnType(ColumnTypeSetting::date, {1}, ColumnSettingVia::menu));
  run(v, v.document->setColumnAlign(ColumnAlignSetting::left, {1}, ColumnSettingVia::menu));
  const auto refused = v.events("op_refused");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].properties.at("op").stringValue(), "type_setting");
  EXPECT_EQ(refused[1].properties.at("op").stringValue(), "align_setting");
  EXPECT_EQ(refused[1].properties.at("reason").stringValue(), "not_indexed");
  // The user gets one message for each refused call, built from the same op and reason that the
  // event carries.
  ASSERT_EQ(v.messages.size(), 2u);
  EXPECT_EQ(v.messages[0].text, DocumentModel::refusalMessage("type_setting", "not_indexed"));
  EXPECT_TRUE(v.events("column_type_set").empty());
  EXPECT_TRUE(v.events("column_align_set").empty());
  EXPECT_TRUE(v.book().typeSettings().empty() && v.book().alignSettings().empty());
  EXPECT_TRUE(v.document->undoStack().empty());
}

TEST(ColumnSettingsTest, SettingDateScansTheColumnOnceAndStoresItsData) {
  ViewDocument v(kTable);
  // What one scan of the column gives the pool.
  TokenPool reference;
  const Task<ColumnData> scan =
      ViewEngine::columnData(v.document->table(), v.document->overlay(), 2, std::nullopt,
                             ColumnType::date, v.document->localeOrder(), reference);
  // Finished work can queue more, so the pool is run until a pass finds nothing left.
  while (reference.pool.runAll() > 0) {
  }
  ASSERT_TRUE(scan.isReady());
  // Without this guard, the comparison of token counts below could hold with zero on both sides
  // and prove nothing.
  ASSERT_GT(reference.tokens.size(), 0u);

  const Task<void> set =
      v.document->setColumnType(ColumnTypeSetting::date, {2}, ColumnSettingVia::menu);
  run(v, set);
  // The same number of tokens as the reference means one scan. A setting that scanned the column
  // once to check it and again to store it would use more.
  EXPECT_EQ(v.compute.tokens.size(), reference.tokens.size());
  ASSERT_TRUE(v.book().data().count(2));
  EXPECT_EQ(v.book().data().at(2)->info, scan.result().info);
  // The finished scan must no longer be listed as running, or later callers could join a check
  // that has ended.
  EXPECT_EQ(v.book().checks().size(), 0u);
  // Every date in column 2 has both parts at 12 or below, so the scan cannot decide the order and
  // the notice is offered.
  EXPECT_TRUE(v.document->dateOrderNotice(2));
}

TEST(ColumnSettingsTest, Alignments) {
  struct Case {
    const char* name;
    int64_t column;
    ColumnAlignSetting setting;
    ColumnAlignment alignment;
  };
  // The cases run in this order on one document, each starting from what the one before left
  // behind. The two "again" cases show that automatic gives the alignment back to the column's
  // type after a fixed setting.
  constexpr Case cases[] = {
      {"right on text", 0, ColumnAlignSetting::right, ColumnAlignment::trailing},
      {"automatic on text again", 0, ColumnAlignSetting::automatic, ColumnAlignment::leading},
      {"automatic on a number", 1, ColumnAlignSetting::automatic, ColumnAlignment::trailing},
      {"left on a number", 1, ColumnAlignSetting::left, ColumnAlignment::leading},
      {"right on a date", 2, ColumnAlignSetting::right, ColumnAlignment::trailing},
      {"automatic on a number again", 1, ColumnAlignSetting::automatic, ColumnAlignment::trailing},
  };
  ViewDocument v(kTable);
  // Held by reference through the whole test, so the setters have to update this very list.
  const std::vector<ColumnAlignment>& alignments = v.document->columnAlignments();
  // Fills the list with five leading entries, which is wrong for the number column. The trailing
  // entry checked after the refresh can therefore only come from the refresh.
  DocumentAccess::columnLayout(*v.document)
      .realignAll(5, [](int64_t) { return ColumnAlignment::leading; });
  v.document->refreshColumnAlignments();
  ASSERT_EQ(alignments[1], ColumnAlignment::trailing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(v, v.document->setColumnAlign(c.setting, {c.column}, ColumnSettingVia::menu));
    EXPECT_EQ(alignments[static_cast<size_t>(c.column)], c.alignment);
    EXPECT_EQ(v.document->columnAlignSetting(c.column), c.setting);
  }
  // A number column set to text aligns as text.
  run(v, v.document->setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu));
  // The last case put column 1 back to automatic. With its earlier left setting still in place, it
  // would be leading whatever its type.
  EXPECT_EQ(alignments[1], ColumnAlignment::leading);
}

}  // namespace
}  // namespace tsr
