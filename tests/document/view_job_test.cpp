/*
 * Drives a document's view jobs by hand: a test installs a snapshot of steps and settings, pumps
 * the main actor and the compute pool, and looks at the rows, column data, counters and op_applied
 * events left behind. A job starts on the main actor, computes in the pool and merges on the main
 * actor again. Pumping the main actor alone therefore stops a job with its work queued, the point
 * at which tests edit, undo, close or free the document. Where the right rows are not written out,
 * the engine run from scratch on the same steps gives them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/view_store.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// name, amount, city: amounts out of order so that a sort moves rows.
constexpr std::string_view kPeople =
    "name,amount,city\n"
    "Ann,30,Oslo\n"
    "Bob,10,Rome\n"
    "Cy,20,Oslo\n"
    "Dee,50,Lima\n"
    "Eve,40,Rome\n";

ViewStep sortBy(int64_t column, bool ascending = true) { return ViewStep::sort(column, ascending); }
ViewStep keepEqual(int64_t column, std::string value) {
  return ViewStep::filter(Filter::condition(column, Comparison::equal, std::move(value)));
}

// An absent list comes out as an empty one, so a test that must tell the two apart looks at rows()
// itself.
std::vector<uint32_t> rowsOf(const RowList& rows) { return rows ? *rows : std::vector<uint32_t>{}; }

TEST(ViewJobTest, InstallDecidesWhetherAJobRuns) {
  struct Case {
    const char* name;
    std::vector<ViewStep> before;
    std::vector<ViewStep> after;
    bool force;
    bool startsJob;
    bool raisesSerial;
  };
  // Sorts and filters decide which rows show and in what order; a hide step does not, so adding
  // one starts no job. Force runs a job for unchanged steps, but not in the last case: with no
  // sort or filter there is nothing to compute, and the serial rises because the old sort's list
  // is dropped.
  const std::vector<Case> cases{
      {"a new sort", {}, {sortBy(1)}, false, true, true},
      {"only a hide step added", {sortBy(1)}, {sortBy(1), ViewStep::hide(2)}, false, false, false},
      {"the same keyed steps", {sortBy(1)}, {sortBy(1)}, false, false, false},
      {"the same keyed steps, forced", {sortBy(1)}, {sortBy(1)}, true, true, true},
      {"a sort flipped", {sortBy(1)}, {sortBy(1, false)}, false, true, true},
      {"no sort or filter left", {sortBy(1)}, {ViewStep::hide(0)}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewDocument v(kPeople);
    v.document->install(v.withSteps(c.before), std::nullopt, false);
    v.settle();
    const int64_t serial = v.book().jobSerial();
    const auto job = v.document->install(v.withSteps(c.after), ViewDocument::report(ViewOp::sort), c.force);
    EXPECT_EQ(job.has_value(), c.startsJob);
    EXPECT_EQ(v.events("op_applied").size(), c.startsJob ? 0u : 1u);  // at once without a job
    v.settle();
    EXPECT_EQ(v.events("op_applied").size(), 1u);
    EXPECT_EQ(v.shownRows(), v.engineRows());
    EXPECT_EQ(v.book().jobSerial() > serial, c.raisesSerial);
  }
}

TEST(ViewJobTest, NoKeyedStepsDropTheRowListAndClearNeedsReapply) {
  ViewDocument v(kPeople);
  v.document->install(v.withSteps({sortBy(1)}), std::nullopt, false);
  v.settle();
  ASSERT_NE(v.book().rows(), nullptr);
  // Raised by hand, because a settled sort leaves the flag down and the install could then not be
  // seen to clear it.
  v.book().setNeedsReapply(true);
  const int64_t serial = v.book().jobSerial();
  EXPECT_FALSE(v.document->install(v.withSteps({ViewStep::hide(1)}), std::nullopt, false));
  EXPECT_EQ(v.book().rows(), nullptr);
  EXPECT_FALSE(v.book().needsReapply());
  EXPECT_EQ(v.book().jobSerial(), serial + 1);
}

TEST(ViewJobTest, ASnapshotWithRowsIsTakenAsItIs) {
  ViewDocument v(kPeople);
  ViewSnapshot snapshot = v.withSteps({sortBy(1)});
  // A real sort by amount would give 1, 2, 0, 4, 3. This list is neither complete nor sorted, so
  // finding it unchanged shows that nothing was computed, even though the install is forced.
  snapshot.rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{4, 3});
  snapshot.needsReapply = true;
  EXPECT_FALSE(v.document->install(snapshot, std::nullopt, true));
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{4, 3}));
  EXPECT_TRUE(v.book().needsReapply());
  EXPECT_EQ(v.book().jobSerial(), 1);
}

TEST(ViewJobTest, TypeSettingsForgetDataAndStartAJobOnlyForUsedColumns) {
  ViewDocument v(kPeople);
  v.document->install(v.withSteps({keepEqual(2, "Oslo"), sortBy(1)}), std::nullopt, false);
  v.settle();
  ASSERT_TRUE(v.book().data().count(1) && v.book().data().count(2));

  ViewSnapshot unused = v.book().undoSnapshot();
  unused.types[0] = ColumnTypeSetting::text;  // no step reads column 0
  v.book().setData(0, std::make_shared<const ColumnData>());
  EXPECT_FALSE(v.document->install(unused, std::nullopt, false));
  EXPECT_FALSE(v.book().data().count(0));
  EXPECT_EQ(v.book().generation(0), 1);

  // The same change on the sort's column does need a job, since the type decides the keys the rows
  // are sorted by. The filter's column keeps its data, because its own setting has not changed.
  ViewSnapshot used = v.book().undoSnapshot();
  used.types[1] = ColumnTypeSetting::text;  // the sort's column
  EXPECT_TRUE(v.document->install(used, std::nullopt, false));
  EXPECT_FALSE(v.book().data().count(1));
  EXPECT_TRUE(v.book().data().count(2));  // kept for the job
  v.settle();
  EXPECT_EQ(v.book().data().at(1)->info.type, ColumnType::text);
  EXPECT_EQ(v.shownRows(), v.engineRows());
}

TEST(ViewJobTest, AnAlignmentSettingAloneRefreshesAlignmentsWithoutAJob) {
  ViewDocument v(kPeople);
  const std::vector<ColumnAlignment>& alignments = v.document->columnAlignments();
  // All three columns start out leading, so a trailing one further down must come from the
  // installs.
  DocumentAccess::columnLayout(*v.document)
      .realignAll(3, [](int64_t) { return ColumnAlignment::leading; });
  ViewSnapshot snapshot = v.withSteps({sortBy(1)});
  v.document->install(snapshot, std::nullopt, false);
  v.settle();
  const int64_t serial = v.book().jobSerial();
  snapshot = v.book().undoSnapshot();
  snapshot.aligns[0] = ColumnAlignSetting::right;
  EXPECT_FALSE(v.document->install(snapshot, std::nullopt, false));
  EXPECT_EQ(v.book().jobSerial(), serial);
  EXPECT_EQ(v.book().alignSettings(), snapshot.aligns);
  EXPECT_EQ(alignments[0], ColumnAlignment::trailing);  // text set right
  EXPECT_EQ(alignments[1], ColumnAlignment::trailing);  // the amounts
  EXPECT_EQ(alignments[2], ColumnAlignment::leading);
}

TEST(ViewJobTest, TwoInstallsRunOneAfterTheOtherAndOnlyTheSecondsRowsAreTaken) {
  size_t alone = 0;  // the pool jobs of the first job by itself
  {
    ViewDocument lone(kPeople);
    lone.document->install(lone.withSteps({sortBy(1)}), std::nullopt, false);
    lone.settle();
    alone = lone.compute.tokens.size();
  }
  ViewDocument v(kPeople);
  size_t beforeFirstReport = 0;
  // The hook runs before a job enters the pool. Counting while no report exists gives the pool
  // jobs handed over before the first one merged; a total above that of the lone run would mean
  // the second job had started early.
  v.compute.onEnqueue = [&] {
    if (v.events("op_applied").empty()) ++beforeFirstReport;
  };
  const auto first = v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  v.runMain();  // the first job hands its work to the pool
  const size_t firstWork = v.compute.tokens.size();
  ASSERT_GT(firstWork, 0u);
  const auto second = v.document->install(v.withSteps({sortBy(1), keepEqual(2, "Rome")}),
                                          ViewDocument::report(ViewOp::filter), false);
  ASSERT_TRUE(first && second);
  v.runMain();
  EXPECT_EQ(v.compute.tokens.size(), firstWork);  // the second waits for the first

  // The first job's engine finishes; its merge and report come before the
  // second job gives the pool anything.
  while (!first->isReady()) {
    // One pool job at a time, and the main actor when the pool has none, so the loop ends before
    // any of the second job's pool work runs and the book can be looked at in between.
    if (!v.compute.pool.runOne()) v.runMain();
  }
  EXPECT_EQ(v.events("op_applied").size(), 1u);
  EXPECT_EQ(v.book().rows(), nullptr);  // superseded: its rows are not taken
  EXPECT_TRUE(v.book().data().count(1));  // but its column data is
  v.settle();
  ASSERT_TRUE(second->isReady());
  EXPECT_EQ(beforeFirstReport, alone);  // nothing of the second's before the first merged
  EXPECT_GT(v.compute.tokens.size(), alone);
  const auto reports = v.events("op_applied");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].properties.at("op").stringValue(), "sort");
  EXPECT_EQ(reports[1].properties.at("op").stringValue(), "filter");
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{1, 4}));  // Rome, by amount
  EXPECT_FALSE(v.book().needsReapply());
  ASSERT_EQ(v.messages.size(), 2u);
  EXPECT_EQ(v.messages[1].text, "Showing 2 of 5 rows");
}

TEST(ViewJobTest, AnEditInAFilteredColumnMidJobLeavesStaleRowsMarked) {
  ViewDocument v(kPeople);
  v.document->install(v.withSteps({keepEqual(2, "Oslo")}), ViewDocument::report(ViewOp::filter), false);
  // The job takes its input here, so the edit that follows reaches the document but not the filter
  // already on its way.
  v.runMain();
  v.editCell(1, 2, "Oslo");  // Bob moves to Oslo while the job runs
  v.settle();
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{0, 2}));  // the job's list
  EXPECT_TRUE(v.book().needsReapply());
  EXPECT_FALSE(v.book().data().count(2));  // computed for the old cell: not stored
  EXPECT_EQ(v.events("op_applied").size(), 1u);

  // The steps are the same as before, so it takes the force flag to start a job. This time Bob
  // counts as Oslo and row 1 joins the list.
  v.document->install(v.withSteps(*v.book().steps()), std::nullopt, true);  // reapply
  v.settle();
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FALSE(v.book().needsReapply());
}

TEST(ViewJobTest, ATableChangeMidJobStoresNothingButStillReports) {
  for (const bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "invalidated" : "rows inserted");
    ViewDocument v(kPeople);
    v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
    v.runMain();
    if (reload) {
      v.document->invalidateViewData();
    } else {
      // Nothing but this counter changes here, so it alone has to keep the job's rows, data and
      // sorted column out of the book.
      v.book().raiseTableGeneration();  // what a structural edit does to the book
    }
    v.settle();
    EXPECT_EQ(v.book().rows(), nullptr);
    EXPECT_TRUE(v.book().data().empty());
    EXPECT_TRUE(v.book().sorted().empty());
    EXPECT_EQ(v.events("op_applied").size(), 1u);
  }
}

TEST(ViewJobTest, ClosingMidJobCancelsTheWorkAndGivesNoReport) {
  ViewDocument v(kPeople);
  const auto job = v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  v.runMain();
  ASSERT_FALSE(v.compute.tokens.empty());
  // What close does to the view side.
  DocumentAccess::lifecycle(*v.document).markClosed();
  v.book().cancelJob();
  // The tokens were noted as each pool job was enqueued, so they show whether a later cancellation
  // reaches work already handed over.
  for (const CancelToken& token : v.compute.tokens) EXPECT_TRUE(token.isCancelled());
  v.settle();
  EXPECT_TRUE(job->isReady());
  EXPECT_EQ(v.book().rows(), nullptr);
  EXPECT_TRUE(v.book().data().empty());
  EXPECT_TRUE(v.events("op_applied").empty());
  EXPECT_TRUE(v.messages.empty());
}

TEST(ViewJobTest, ADocumentFreedMidJobEndsTheJob) {
  ViewDocument v(kPeople);
  const auto job = v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  // One job has work in the pool and the other waits behind it, so both ways of being pending are
  // covered when the document goes.
  const auto next = v.document->install(v.withSteps({sortBy(1, false)}), ViewDocument::report(ViewOp::sort), false);
  v.runMain();
  std::weak_ptr<DocumentModel> weak = v.document;
  // From here on nothing may go through v.document; settling and the event list use the services
  // and the pool, which outlive it.
  v.document.reset();
  EXPECT_TRUE(weak.expired());  // a pending job holds it weakly
  v.settle();
  EXPECT_TRUE(job->isReady() && next->isReady());
  EXPECT_TRUE(v.events("op_applied").empty());
}

TEST(ViewJobTest, ACancelledCallerLeavesTheJobWhole) {
  ViewDocument v(kPeople);
  const CancelToken cancelled = CancelToken::make();
  cancelled.cancel();
  // Declared outside the scope, since the pumping happens after the caller's token is no longer
  // current. A job that had taken that token over would show cancelled tokens in the pool and
  // could lack keys; five keys mean one for each row.
  std::optional<Task<void>> job;
  {
    CancelScope scope(cancelled);
    job = v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  }
  v.settle();
  ASSERT_TRUE(job && job->isReady());
  for (const CancelToken& token : v.compute.tokens) EXPECT_FALSE(token.isCancelled());
  // Amounts 10, 20, 30, 40, 50 belong to rows 1, 2, 0, 4, 3.
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{1, 2, 0, 4, 3}));
  ASSERT_TRUE(v.book().data().count(1));
  EXPECT_EQ(v.book().data().at(1)->keys.size(), 5u);
  EXPECT_EQ(v.events("op_applied").size(), 1u);
}

// Undoing a first sort while its job runs: the job must not put sorted rows
// under the view that has no sort any more.
TEST(ViewJobTest, UndoingAFirstSortWhileItsJobRunsKeepsRowsInFileOrder) {
  ViewDocument v(kPeople);
  const ViewSnapshot before = v.book().undoSnapshot();
  v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  v.runMain();
  // No list is shown yet, so the undo has none to drop, and dropping none does not raise the
  // serial. The install must supersede the running job all the same, or its sorted rows would land
  // in a view without a sort.
  ASSERT_EQ(v.book().rows(), nullptr);
  v.document->install(before, std::nullopt, false);  // undo: no report
  v.settle();
  EXPECT_EQ(v.book().rows(), nullptr);
  EXPECT_EQ(v.shownRows(), v.engineRows());
  EXPECT_EQ(v.events("op_applied").size(), 1u);  // the sort's own, from its job
}

TEST(ViewJobTest, AJobBeforeIndexingDoesNothingAndALaterOneComputes) {
  ViewDocument v(kPeople);
  v.document->setPhase(DocumentPhase::preview());
  // The job ends without rows or a report, but the steps stay in the book, which is why the later
  // startViewJob needs no new install.
  v.document->install(v.withSteps({sortBy(1)}), ViewDocument::report(ViewOp::sort), false);
  v.settle();
  EXPECT_EQ(v.book().rows(), nullptr);
  EXPECT_TRUE(v.events("op_applied").empty());
  v.document->setPhase(DocumentPhase::indexed());
  (void)v.document->startViewJob(std::nullopt);
  v.settle();
  EXPECT_EQ(rowsOf(v.book().rows()), (std::vector<uint32_t>{1, 2, 0, 4, 3}));
}

TEST(ViewJobTest, InvalidateForgetsEverythingComputed) {
  ViewDocument v(kPeople);
  v.document->install(v.withSteps({sortBy(1)}), std::nullopt, false);
  v.settle();
  // No step reads column 0, so this starts a check of its own, which is under way when everything
  // is invalidated.
  const Task<std::shared_ptr<const ColumnData>> check = v.document->columnData(0);
  v.runMain();
  ASSERT_EQ(v.book().checks().size(), 1u);
  const int64_t serial = v.book().jobSerial();
  v.document->invalidateViewData();
  EXPECT_EQ(v.book().tableGeneration(), 1);
  EXPECT_TRUE(v.book().data().empty() && v.book().sorted().empty() && v.book().inferred().empty());
  EXPECT_EQ(v.book().checks().size(), 0u);
  EXPECT_EQ(v.book().rows(), nullptr);
  EXPECT_EQ(v.book().jobSerial(), serial + 1);
  v.settle();
  EXPECT_TRUE(v.book().data().empty());  // the cancelled check stored nothing
}

// Random installs and edits, pumped in random slices, then settled and
// reapplied: what the book shows is what the engine computes from scratch.
TEST(ViewJobTest, RandomInstallsAndEditsSettleOnTheEngineRows) {
  std::string text = "a,b,c,d\n";
  std::mt19937 random(30);
  // Few distinct values make many ties, which puts the order of equal rows to the test. The last
  // column stays between 2024-01-10 and 2024-09-19, so each cell is a real date.
  for (int r = 0; r < 60; ++r) {
    text += std::to_string(random() % 20) + "," + std::to_string(random() % 7) + ".5," +
            std::string(1, static_cast<char>('a' + random() % 5)) + ",2024-0" +
            std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) + "\n";
  }
  int staleSeen = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ViewDocument v(text);
    for (int step = 0; step < 25; ++step) {
      const int64_t column = static_cast<int64_t>(rng() % 4);
      // Of nine draws two install steps, one changes a type, two edit a cell, one asks for column
      // data, one settles and two pump a single slice, so changes often meet work that is still
      // pending.
      switch (rng() % 9) {
        case 0:
        case 1: {
          std::vector<ViewStep> steps;
          if (rng() % 2) steps.push_back(keepEqual(2, std::string(1, static_cast<char>('a' + rng() % 5))));
          if (rng() % 2) steps.push_back(ViewStep::filter(Filter::condition(0, Comparison::greater, "5")));
          if (rng() % 3) steps.push_back(sortBy(column, rng() % 2));
          if (rng() % 4 == 0) steps.push_back(ViewStep::hide(column));
          v.document->install(v.withSteps(steps), ViewDocument::report(ViewOp::sort), rng() % 4 == 0);
          break;
        }
        case 2: {
          // Holds the row list when it is stale, so this also tries a type change on top of a list
          // that is taken as it is.
          ViewSnapshot snapshot = v.book().undoSnapshot();
          const ColumnTypeSetting setting = kAllColumnTypeSettings[rng() % kAllColumnTypeSettings.size()];
          if (setting == ColumnTypeSetting::automatic) snapshot.types.erase(column);
          else snapshot.types[column] = setting;
          v.document->install(snapshot, std::nullopt, false);
          break;
        }
        case 3:
        case 4: {
          // Mostly in a column the steps read.
          const std::vector<int64_t> used = ViewEngine::dataColumns(*v.book().steps());
          // The whole of the or is the condition, and with no used column it is true at once, so
          // the remainder by a zero size is never reached.
          const int64_t edited = used.empty() || rng() % 4 == 0 ? column : used[rng() % used.size()];
          v.editCell(static_cast<int64_t>(rng() % 60), edited, std::to_string(rng() % 30));
          break;
        }
        case 5: {
          const Task<std::shared_ptr<const ColumnData>> check = v.document->columnData(column);
          break;
        }
        case 6:
          v.settle();
          break;
        default:
          // One slice: a main-actor drain or one pool job.
          if (rng() % 2) v.services.rt.main.drain();
          else v.compute.pool.runOne();
      }
      staleSeen += v.book().needsReapply() ? 1 : 0;
    }
    v.settle();
    staleSeen += v.book().needsReapply() ? 1 : 0;
    // Edits may rightly leave a stale list behind, so the rows are held against the engine only
    // after a forced reapply of the same steps.
    v.document->install(v.withSteps(*v.book().steps()), std::nullopt, true);
    v.settle();
    EXPECT_FALSE(v.book().needsReapply());
    EXPECT_EQ(v.shownRows(), v.engineRows());
    // Every stored column's data is that of the column as it stands now.
    for (const auto& [c, data] : v.book().data()) {
      const Task<ColumnData> fresh = ViewEngine::columnData(
          v.document->table(), v.document->overlay(), c, std::nullopt, v.document->chosenType(c),
          v.document->localeOrder(), v.compute.pool);
      v.compute.pool.runAll();
      ASSERT_TRUE(fresh.isReady());
      EXPECT_EQ(fresh.result().info, data->info) << c;
      EXPECT_EQ(fresh.result().keys.size(), data->keys.size()) << c;
      for (size_t i = 0; i < data->keys.size(); ++i) {
        const double a = fresh.result().keys[i], b = data->keys[i];
        // NaN differs from itself, so two NaN keys need the second test to count as equal.
        EXPECT_TRUE(a == b || (a != a && b != b)) << c << " row " << i;
      }
    }
  }
  EXPECT_GT(staleSeen, 0);  // the runs did leave stale row lists to reapply
}

TEST(ViewJobTest, ViewSavesAreDebounced) {
  tsr::testing::TemporaryFolder views;
  auto store = std::make_shared<ViewStore>(views / "Views");
  ViewDocument v(kPeople, store);
  v.document->install(v.withSteps({ViewStep::hide(0)}), std::nullopt, false);
  const auto pending = v.savedView().saveTask();
  ASSERT_NE(pending, nullptr);
  // The save is due 1.0 s after the first change. The second change at 0.5 s does not put it off:
  // it is still waiting at 0.75 s and gone at 1.0 s.
  v.services.scheduler->advance(0.5);
  v.document->install(v.withSteps({ViewStep::hide(1)}), std::nullopt, false);
  EXPECT_EQ(v.savedView().saveTask(), pending);  // not moved by the second change
  EXPECT_EQ(v.services.scheduler->pendingCount(), 1u);
  v.services.scheduler->advance(0.25);
  EXPECT_NE(v.savedView().saveTask(), nullptr);
  v.services.scheduler->advance(0.25);  // 1.0 s after the first change
  EXPECT_EQ(v.savedView().saveTask(), nullptr);
  v.document->install(v.withSteps({}), std::nullopt, false);
  EXPECT_NE(v.savedView().saveTask(), nullptr);  // the next change schedules again

  ViewDocument noStore(kPeople);
  noStore.document->install(noStore.withSteps({ViewStep::hide(0)}), std::nullopt, false);
  EXPECT_EQ(noStore.savedView().saveTask(), nullptr);

  // A store is at hand here, yet an empty sheet schedules no save.
  tsr::testing::ManualServices services;
  auto empty = DocumentModel::emptySheet(services.services(store));
  empty->install(ViewSnapshot{}, std::nullopt, false);
  EXPECT_EQ(empty->savedView().saveTask(), nullptr);
}

}  // namespace
}  // namespace tsr
