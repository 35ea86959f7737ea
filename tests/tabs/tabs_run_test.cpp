/*
 * Drives whole query runs: the bar text goes through TabsModel::run, the engine works on a
 * manually stepped pool, and the result lands as a tab with a draft folder, history, telemetry and
 * an action message. RunFixture::run settles the runtime and expects a finished task.
 * RunFixture::start leaves the task in flight, so a test can cancel it, close the model or drop a
 * tab between steps. Other tests cover failures, limits, the question asked before edits are
 * replaced, and runs taken while a load is still going on.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/query/query_engine.h"
#include "core/query/query_table.h"
#include "core/tabs/tabs_model.h"
#include "support/fault_injection.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

namespace fs = std::filesystem;

// An original over the manual services and its tabs model.
struct RunFixture {
  // Members are destroyed in reverse order, so the model and the document let go before the
  // services they were built on.
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;
  int changes = 0;

  explicit RunFixture(std::optional<std::string> text = kPeopleCSV) {
    original = indexedFile(services, std::move(text));
    tabs = TabsModel::make(original);
    // The callback captures this, so a fixture has to stay where it was built; a copy would go on
    // counting in the old object.
    tabs->setOnChange([this] { ++changes; });
  }

  // Returns a task that is still in flight; the caller moves it on through services.rt. The bar is
  // set first because run() takes its query from there.
  Task<TabRunOutcome> start(const std::string& bar, TabRunTarget target = TabRunTarget::newTab) {
    tabs->setBarText(bar);
    return tabs->run(target);
  }
  TabRunOutcome run(const std::string& bar, TabRunTarget target = TabRunTarget::newTab) {
    Task<TabRunOutcome> running = start(bar, target);
    services.rt.settle();
    // result() is only meaningful on a finished task, so a run that is stuck after settle() is
    // reported here first.
    EXPECT_TRUE(running.isReady());
    return running.result();
  }
  std::vector<std::string> eventNames() const { return testing::eventNames(*services.telemetry); }
  // Gives nullopt when no such event was sent, which is how tests check that a run stayed silent.
  std::optional<RecordingTelemetry::Event> last(const std::string& name) const {
    return lastEvent(*services.telemetry, name);
  }
};

std::string property(const RecordingTelemetry::Event& event, const std::string& key) {
  const auto it = event.properties.find(key);
  return it == event.properties.end() ? std::string("<none>") : it->second.stringValue();
}

// The column names form the first row, so one comparison covers names, order and cells, and
// front() gives the header. A table without rows gives just that header.
std::vector<std::vector<std::string>> cellsOf(const QueryTable& table) {
  std::vector<std::vector<std::string>> cells{*table.columnNames};
  for (int64_t row = 0; row < table.rowCount(); ++row) cells.push_back(table.rowCells(row));
  return cells;
}

std::vector<std::vector<std::string>> cellsOf(DocumentModel& document) {
  return cellsOf(queryTable(document));
}

// A table of n rows and `columns` columns c0.. holding 1 in every cell.
std::string onesCSV(int64_t rows, int columns) {
  // The row text is built once and appended for each row. onesCSV(2, 3) gives "c0,c1,c2" and then
  // "1,1,1" twice.
  std::string line;
  std::string header;
  for (int c = 0; c < columns; ++c) {
    header += (c ? ",c" : "c") + std::to_string(c);
    line += c ? ",1" : "1";
  }
  std::string text = header + "\n";
  // Reserves the whole size up front: 11 columns make a 21-character row plus a newline, so a
  // million rows take 22 MB without regrowing.
  text.reserve(text.size() + static_cast<size_t>(rows) * (line.size() + 1));
  for (int64_t r = 0; r < rows; ++r) text.append(line).push_back('\n');
  return text;
}

TEST(TabsRunTest, AQueryLandsInANewTabWithItsDraftTextAndTelemetry) {
  RunFixture f;
  const TabRunOutcome outcome = f.run("select name where age > 10");
  ASSERT_EQ(outcome, TabRunOutcome::ran(1));
  ASSERT_EQ(f.tabs->tabs().size(), 1u);
  const auto tab = f.tabs->tab(1);
  EXPECT_EQ(f.tabs->shown(), 1);
  EXPECT_EQ(f.tabs->barText(), "select name where age > 10");
  EXPECT_EQ(tab->query(), "select name where age > 10");
  EXPECT_EQ(tab->words(), std::nullopt);
  EXPECT_EQ(tab->source(), 0);
  EXPECT_EQ(tab->ranAt(), f.services.clock);
  EXPECT_TRUE(tab->originalStamp().has_value());
  EXPECT_EQ(cellsOf(*tab->model()), (std::vector<std::vector<std::string>>{{"name"}, {"Ada"}, {"Bob"}}));
  // The base file is already on disk because run() settles the writing as well as the query.
  EXPECT_TRUE(tab->baseWritten());
  ASSERT_TRUE(tab->draftFolder());
  EXPECT_TRUE(fs::exists(*tab->draftFolder() / "base.csv"));
  EXPECT_EQ(TabsAccess::nextNumber(*f.tabs), 2);

  const auto run = f.last("query_run");
  ASSERT_TRUE(run);
  EXPECT_EQ(property(*run, "via"), "query");
  EXPECT_EQ(property(*run, "target"), "new_tab");
  EXPECT_EQ(property(*run, "source"), "tab0");
  EXPECT_EQ(property(*run, "clauses"), "select,where");
  // Two of the three people pass the filter, which puts the count in the 1-9 bucket.
  EXPECT_EQ(property(*run, "rows_bucket"), "1-9");
  const auto& message = TabsAccess::actionMessage(*f.tabs);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, StatusKind::done);
  // The elapsed time differs between machines, so only the text around it is checked.
  EXPECT_TRUE(message->text.starts_with("2 rows into tab-1 · ")) << message->text;
  EXPECT_TRUE(message->text.ends_with(" ms"));
  EXPECT_GT(f.changes, 0);
}

// For plain words the tab keeps two texts: words() is what was typed and query() is its
// translation. Running again replaces the result in place, so the generation goes from 0 to 1, and
// the words stay attached.
TEST(TabsRunTest, PlainWordsLandWithTheirTranslationAndRunAgainWithoutTheReader) {
  RunFixture f;
  ASSERT_EQ(f.run("age > 10"), TabRunOutcome::ran(1));
  const auto tab = f.tabs->tab(1);
  EXPECT_EQ(tab->words(), "age > 10");
  EXPECT_NE(tab->query(), "age > 10");
  EXPECT_EQ(property(*f.last("query_run"), "via"), "words");

  Task<TabRunOutcome> again = f.tabs->runAgain();
  f.services.rt.settle();
  ASSERT_TRUE(again.isReady());
  EXPECT_EQ(again.result(), TabRunOutcome::ran(1));
  EXPECT_EQ(tab->generation(), 1);
  EXPECT_EQ(tab->words(), "age > 10");
  const auto run = f.last("query_run");
  EXPECT_EQ(property(*run, "via"), "words");
  EXPECT_EQ(property(*run, "target"), "this_tab");
  // History holds the typed words, not the translation, and the second run adds no duplicate.
  EXPECT_EQ(TabsAccess::history(*f.tabs), std::vector<std::string>{"age > 10"});
  EXPECT_TRUE(TabsAccess::actionMessage(*f.tabs)->text.starts_with("2 rows into this tab · "));
}

// Every way a run fails, with its code and the words the user reads.
TEST(TabsRunTest, FailuresCarryTheirCodeAndWording) {
  struct Row {
    const char* bar;
    const char* via;
    const char* code;
    // An empty start matches any message. The ambiguous_column rows have their wording checked by
    // a separate search below; the parse_error row checks its code but not its words.
    const char* messageStart;
  };
  constexpr std::array<Row, 9> rows = {{
      {"select nosuch", "query", "unknown_column", "No column 'nosuch'"},
      {"select * from tab-9", "query", "unknown_tab", "No tab 'tab-9'"},
      {"select a_b", "query", "ambiguous_column", ""},
      {"where name > 5", "query", "type_mismatch", "name holds text. Treat it as a number first"},
      {"select name group by name", "query", "not_yet", "TsR cannot read that yet."},
      {"select name where", "query", "parse_error", ""},
      {"nosuch > 5", "words", "unknown_column", "No column 'nosuch'"},
      {"hello there friend", "words", "not_understood", "TsR cannot read that yet. Try: "},
      {"ab > 5", "words", "ambiguous_column", ""},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bar);
    // The headers "a b" and "A_B" both match a_b and ab, which makes those names ambiguous. A new
    // fixture for each row keeps errors and history from leaking into the next one.
    RunFixture f("name,age,a b,A_B\nAda,36,x,y\n");
    const TabRunOutcome outcome = f.run(row.bar);
    ASSERT_EQ(outcome.kind(), TabRunOutcome::Case::failed);
    const QueryError& error = std::get<TabRunOutcome::Failed>(outcome.value).error;
    EXPECT_TRUE(error.message().starts_with(row.messageStart)) << error.message();
    if (std::string_view(row.code) == "ambiguous_column") {
      EXPECT_NE(error.message().find(" columns match '"), std::string::npos) << error.message();
    }
    EXPECT_EQ(TabsAccess::runError(*f.tabs), error);
    EXPECT_EQ(f.tabs->barError(), error);
    const auto failed = f.last("query_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(property(*failed, "via"), row.via);
    EXPECT_EQ(property(*failed, "code"), row.code);
    EXPECT_TRUE(f.tabs->tabs().empty());
    // A failed query still enters the history, and exactly once.
    EXPECT_EQ(TabsAccess::history(*f.tabs), std::vector<std::string>{row.bar});
    // The failed text is still in the bar, and a new run stays disabled for it.
    EXPECT_FALSE(f.tabs->canRunNewTab());
  }
}

// 10,000,000 cells land; one more is refused before any byte is made.
TEST(TabsRunTest, TheCellLimitLandsTenMillionAndRefusesOneMore) {
  RunFixture f(onesCSV(1'000'000, 11));
  const TabRunOutcome over = f.run("select * limit 909091");  // 11 x 909,091 = 10,000,001
  ASSERT_EQ(over.kind(), TabRunOutcome::Case::failed);
  const QueryError& error = std::get<TabRunOutcome::Failed>(over.value).error;
  EXPECT_EQ(error.message(),
            "This result has 10,000,001 cells. Result tabs hold up to 10 million. Add a where or a limit.");
  // The range covers the whole query, which is 21 characters long, because no single word is at
  // fault.
  EXPECT_EQ(error.range(), (QueryRange{0, 21}));
  EXPECT_EQ(property(*f.last("query_failed"), "code"), "too_large");
  // Three states count as nothing written: no store root, no folder for these tabs, or a folder
  // without "tabs" in it. The order of the tests keeps the empty optional from being dereferenced.
  EXPECT_FALSE(fs::exists(f.services.store().root()) && TabsAccess::folder(*f.tabs) &&
               fs::exists(*TabsAccess::folder(*f.tabs) / "tabs"));

  f.tabs->setBarText("");
  // Ten of the eleven columns give exactly 10,000,000 cells, so the limit itself is allowed.
  const TabRunOutcome fits = f.run("select c0, c1, c2, c3, c4, c5, c6, c7, c8, c9");  // 10 x 1,000,000
  ASSERT_EQ(fits, TabRunOutcome::ran(1));
  EXPECT_EQ(f.tabs->tab(1)->model()->rowCount(), 1'000'000);
  EXPECT_EQ(f.tabs->tab(1)->model()->columnCount(), 10);
}

// Each notRun case leaves no trace: a blank bar, a run into the original, an answer when no
// question is open, and runs on a closed model.
TEST(TabsRunTest, RunsThatChangeNothing) {
  RunFixture f;
  EXPECT_EQ(f.run(" \n\t "), TabRunOutcome::notRun());
  EXPECT_EQ(f.run("select *", TabRunTarget::thisTab), TabRunOutcome::notRun());
  EXPECT_FALSE(f.tabs->canRunThisTab());
  EXPECT_EQ(f.tabs->thisTabHint(), "Tab 0 is the original. Results go to new tabs.");
  EXPECT_TRUE(f.services.telemetry->events().empty());
  EXPECT_TRUE(TabsAccess::history(*f.tabs).empty());
  EXPECT_EQ(f.changes, 0);
  EXPECT_EQ(f.tabs->answerReplace(TabReplaceChoice::replace), TabRunOutcome::notRun());
  EXPECT_TRUE(f.services.telemetry->events().empty());
  f.tabs->close();
  // close() sends an event of its own, so the count is taken after it.
  const size_t closing = f.services.telemetry->events().size();  // document_closed
  EXPECT_EQ(f.run("select *"), TabRunOutcome::notRun());
  // Read without settling, so on a closed model runAgain() has to return a task that is already
  // finished.
  EXPECT_EQ(f.tabs->runAgain().result(), TabRunOutcome::notRun());
  EXPECT_EQ(f.services.telemetry->events().size(), closing);
}

TEST(TabsRunTest, TheTabLimitRefusesANewTabAndATabClosedMeanwhile) {
  RunFixture f;
  // Fills tabs 1 to 50, the most a document may hold; the next new tab is refused.
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(f.run("select name limit " + std::to_string(i)), TabRunOutcome::ran(i));
  const std::string refusal = "people.csv has 50 result tabs. Close one to run this query.";
  EXPECT_EQ(f.run("select age"), TabRunOutcome::tooManyTabs(refusal));
  EXPECT_EQ(TabsAccess::actionMessage(*f.tabs), (StatusMessage{refusal, StatusKind::refused}));
  EXPECT_EQ(property(*f.last("op_refused"), "reason"), "too_many_tabs");
  // The refused text still enters the history.
  EXPECT_EQ(TabsAccess::history(*f.tabs).back(), "select age");

  // A run into tab 50 while it closes would land as a 51st tab.
  Task<TabRunOutcome> into = f.start("select age", TabRunTarget::thisTab);
  // Lets the run start on the main queue, so that it has tab 50 as its target before that tab is
  // dropped.
  f.services.rt.runMain();
  TabsAccess::dropTab(*f.tabs, 50);
  // Tab 99 takes the freed place and keeps the count at 50. The result has lost its target and
  // would need a new tab, so the limit has to hold at landing as well as at the start.
  TabsAccess::addTab(*f.tabs, 99, f.services.file("other.csv"));
  f.services.rt.settle();
  ASSERT_TRUE(into.isReady());
  EXPECT_EQ(into.result(), TabRunOutcome::tooManyTabs(refusal));
  EXPECT_EQ(f.tabs->tabs().size(), 50u);
}

TEST(TabsRunTest, ARunIntoATabWithEditsAsksFirst) {
  RunFixture f;
  ASSERT_EQ(f.run("select name, age"), TabRunOutcome::ran(1));
  const auto tab = f.tabs->tab(1);
  TabsAccess::setName(*tab, "Sales");
  // A single edited cell is enough to bring up the question, and it leads to the singular wording
  // "1 cell" and "Replace it".
  ASSERT_TRUE(tab->model()->commitEdit(0, 0, "Zed"));
  const std::string bar = "select name";
  const TabRunOutcome asked = f.run(bar, TabRunTarget::thisTab);
  EXPECT_EQ(asked, TabRunOutcome::asksReplace(
                       TabQuestion{1, "Sales has edits in 1 cell. Replace it with the new result?", 1}));
  EXPECT_EQ(property(*f.last("tab_replace_asked"), "edited_bucket"), "1-9");

  // Cancel keeps the edits.
  EXPECT_EQ(f.tabs->answerReplace(TabReplaceChoice::cancel), TabRunOutcome::notRun());
  EXPECT_EQ(property(*f.last("tab_replace_chose"), "choice"), "cancel");
  EXPECT_TRUE(tab->hasEdits());

  // Showing a tab drops the question.
  f.tabs->setBarText(bar);
  EXPECT_EQ(f.run(bar, TabRunTarget::thisTab).kind(), TabRunOutcome::Case::asksReplace);
  // Tab 1 is already the shown tab, yet showing it again still drops the question. The late answer
  // then finds nothing to replace.
  TabsAccess::showTab(*f.tabs, 1);
  EXPECT_EQ(f.tabs->answerReplace(TabReplaceChoice::replace), TabRunOutcome::notRun());

  // Replace keeps the number, the name and the place, and removes the old
  // draft once its working copy is written.
  const fs::path oldFolder = tab->model()->draft()->folder;
  EXPECT_EQ(f.run(bar, TabRunTarget::thisTab).kind(), TabRunOutcome::Case::asksReplace);
  EXPECT_EQ(f.tabs->answerReplace(TabReplaceChoice::replace), TabRunOutcome::ran(1));
  // The old folder is removed only after the new working copy is written, so the file checks below
  // need this settle().
  f.services.rt.settle();
  EXPECT_EQ(tab->name(), "Sales");
  EXPECT_EQ(tab->generation(), 1);
  EXPECT_FALSE(tab->hasEdits());
  EXPECT_EQ(cellsOf(*tab->model()).front(), std::vector<std::string>{"name"});
  // oldFolder was copied before the replacement, since the tab's draft names the new folder
  // afterwards.
  EXPECT_FALSE(fs::exists(oldFolder));
  EXPECT_TRUE(fs::exists(*tab->draftFolder()));

  // New tab lands beside it.
  ASSERT_TRUE(tab->model()->commitEdit(0, 0, "Zed"));
  // The replacement left the tab without edits; the edit made just before this run is what brings
  // the question back.
  EXPECT_EQ(f.run("select age", TabRunTarget::thisTab).kind(), TabRunOutcome::Case::asksReplace);
  EXPECT_EQ(f.tabs->answerReplace(TabReplaceChoice::newTab), TabRunOutcome::ran(2));
  EXPECT_TRUE(tab->hasEdits());
  f.services.rt.settle();
}

TEST(TabsRunTest, TheReplaceQuestionGroupsLargeCounts) {
  RunFixture f(onesCSV(1234, 1));
  ASSERT_EQ(f.run("select c0"), TabRunOutcome::ran(1));
  const auto tab = f.tabs->tab(1);
  // Every cell starts as 1, so writing 2 makes each of the 1,234 rows count as edited.
  for (int64_t row = 0; row < 1234; ++row) ASSERT_TRUE(tab->model()->commitEdit(row, 0, "2"));
  f.services.rt.settle();
  ASSERT_EQ(tab->editedCells(), 1234);
  // The count is grouped in the sentence but stays a plain number in the last field, and the
  // plural wording is "Replace them".
  EXPECT_EQ(f.run("select c0", TabRunTarget::thisTab),
            TabRunOutcome::asksReplace(
                TabQuestion{1, "tab-1 has edits in 1,234 cells. Replace them with the new result?", 1234}));
}

// A result whose draft cannot be made is not kept; the tab it was to
// replace keeps its result.
TEST(TabsRunTest, AResultWithoutADraftIsNotKept) {
  RunFixture f;
  ASSERT_EQ(f.run("select name"), TabRunOutcome::ran(1));
  f.services.rt.settle();
  const auto tab = f.tabs->tab(1);
  const auto before = tab->model();
  // Declared outside the block so that the fault injector lives only during the run and the checks
  // below use a working file system.
  TabRunOutcome outcome = TabRunOutcome::notRun();
  {
    FaultInjector faults;
    faults.fail(Call::mkdir, EACCES, 1, -1);
    outcome = f.run("select age", TabRunTarget::thisTab);
  }
  // The query itself succeeds; keeping its result is what fails. The range {0, 0} is empty because
  // no part of the bar text is wrong.
  ASSERT_EQ(outcome, TabRunOutcome::failed(QueryError("TsR could not keep the result in its draft folder.", {0, 0})));
  EXPECT_EQ(property(*f.last("query_failed"), "code"), "io");
  // Compares the document itself, not just its cells: the failed run must not swap in a new one,
  // even with equal content.
  EXPECT_EQ(tab->model(), before);
  EXPECT_EQ(tab->generation(), 0);
  EXPECT_EQ(cellsOf(*tab->model()).front(), std::vector<std::string>{"name"});
}

// A cancelled run reports nothing: no error, no event, no tab.
TEST(TabsRunTest, ACancelledRunSendsNothing) {
  RunFixture f;
  Task<TabRunOutcome> running = f.start("select name where age > 10");
  // Cancelled before the runtime is driven at all. settle() is still needed for the task to reach
  // its end.
  running.cancel();
  f.services.rt.settle();
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(running.result(), TabRunOutcome::notRun());
  EXPECT_EQ(TabsAccess::runError(*f.tabs), std::nullopt);
  EXPECT_TRUE(f.tabs->tabs().empty());
  EXPECT_EQ(f.last("query_failed"), std::nullopt);
  EXPECT_EQ(f.last("query_run"), std::nullopt);
}

// Cancelled after the engine answered: the whole result still lands.
TEST(TabsRunTest, ACancelAfterTheEngineAnsweredStillLands) {
  RunFixture f;
  Task<TabRunOutcome> running = f.start("select name");
  // The steps matter: this hands the query to the compute pool, runOne() does the engine's work,
  // and the second runMain() delivers the answer. The cancel then comes too late to stop the
  // landing, so no half-made tab is left behind.
  f.services.rt.runMain();
  ASSERT_TRUE(f.services.rt.compute.runOne());  // the engine
  f.services.rt.runMain();
  running.cancel();
  f.services.rt.settle();
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(running.result(), TabRunOutcome::ran(1));
  EXPECT_EQ(f.tabs->tab(1)->model()->rowCount(), 3);
}

// A long sort and a short query are in flight together. Tab numbers are given at landing, so
// whichever run finishes first gets tab 1, whatever order they were started in.
TEST(TabsRunTest, RunsLandInTheOrderTheyFinish) {
  RunFixture f(onesCSV(50'000, 3));
  Task<TabRunOutcome> first = f.start("select * sort by c0 desc");
  Task<TabRunOutcome> second = f.start("select c1 limit 2");
  std::vector<const Task<TabRunOutcome>*> finished;
  while (finished.size() < 2) {
    f.services.rt.runMain();
    for (const auto* task : {&first, &second}) {
      // A finished task stays ready on later turns, so the search keeps it from being listed
      // twice.
      if (task->isReady() && std::find(finished.begin(), finished.end(), task) == finished.end()) {
        finished.push_back(task);
      }
    }
    if (finished.size() == 2) break;
    // One pool job at a time, so each run's continuation lands as soon as
    // its own work is done.
    if (!f.services.rt.compute.runOne() && !f.services.rt.io.runOne() && f.services.rt.main.drain() == 0) {
      // Reached when the compute, io and main queues are all empty while a run is still
      // unfinished; without this exit the loop would never end.
      FAIL() << "nothing left to run";
    }
  }
  EXPECT_EQ(finished[0]->result(), TabRunOutcome::ran(1));
  EXPECT_EQ(finished[1]->result(), TabRunOutcome::ran(2));
  f.services.rt.settle();
  EXPECT_EQ(f.tabs->tabs().size(), 2u);
}

TEST(TabsRunTest, ClosingMidRunLeavesNoTabOrFolder) {
  RunFixture f;
  Task<TabRunOutcome> running = f.start("select name");
  f.services.rt.runMain();
  // Closes while the engine's job is still waiting, so settle() delivers the answer to a closed
  // model, which must discard it.
  f.tabs->close();
  f.services.rt.settle();
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(running.result(), TabRunOutcome::notRun());
  EXPECT_TRUE(f.tabs->tabs().empty());
  const auto folder = TabsAccess::folder(*f.tabs);
  // Passes when no folder was ever chosen as well as when the folder has no "tabs" in it.
  EXPECT_FALSE(folder && fs::exists(*folder / "tabs"));
  EXPECT_EQ(f.last("query_run"), std::nullopt);
}

// A run taken while the original still reads waits for the read, then
// reads the whole table.
TEST(TabsRunTest, ARunWaitsForTheOriginalsLoad) {
  ManualServices services;
  const fs::path path = services.folder.write("people.csv", kPeopleCSV);
  auto original = services.file();
  auto tabs = TabsModel::make(original);
  // The load is started but not driven, so run() is called before any row has been read. All three
  // rows in the result show that the run waited.
  Task<void> loading = original->load();
  tabs->setBarText("select name");
  Task<TabRunOutcome> running = tabs->run(TabRunTarget::newTab);
  services.rt.settle();
  ASSERT_TRUE(loading.isReady());
  ASSERT_TRUE(running.isReady());
  ASSERT_EQ(running.result(), TabRunOutcome::ran(1));
  EXPECT_EQ(tabs->tab(1)->model()->rowCount(), 3);
}

// Random queries over randomly edited tables: a tab holds what the engine
// gives for the same text.
TEST(TabsRunTest, TabCellsEqualTheEnginesOnRandomEditedTables) {
  // A fixed seed gives the same sequence of draws on each run, and the traces name the round and
  // the query, so a failure can be repeated.
  std::mt19937 random(54);
  const std::array<const char*, 4> words = {"apple", "Bob", "", "x y"};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string text = "k,n,t\n";
    // At least one row, so the remainder taken below to pick a row never divides by zero.
    const int rows = 1 + static_cast<int>(random() % 40);
    for (int r = 0; r < rows; ++r) {
      text += std::to_string(r) + "," + std::to_string(random() % 100) + "," + words[random() % words.size()] + "\n";
    }
    RunFixture f(text);
    for (int e = 0; e < 5; ++e) {
      const int64_t row = random() % rows;
      const int64_t column = random() % 3;
      // The text edit holds a comma and quotes, which the draft's CSV has to escape. The other two
      // columns get numbers, so numeric filters and sorts still apply.
      ASSERT_TRUE(f.original->commitEdit(row, column, column == 2 ? "edited, \"q\"" : std::to_string(random() % 100)));
    }
    f.services.rt.settle();
    const std::array<std::string, 5> queries = {
        "select * where n > " + std::to_string(random() % 100),
        "select t, k sort by n desc limit " + std::to_string(1 + random() % 10),
        "where t contains 'p' sort by k",
        "select n, n, t where n between 10 and 60",
        "sort by t asc, n desc",
    };
    const std::string& query = queries[random() % queries.size()];
    SCOPED_TRACE(query);
    // Started on the edited table before the tab's run and on the same compute pool, so the
    // settle() inside f.run finishes both.
    Task<QueryEngine::Outcome> expected = QueryEngine::run(query, queryTable(*f.original), {}, f.services.rt.compute);
    ASSERT_EQ(f.run(query), TabRunOutcome::ran(1));
    ASSERT_TRUE(expected.isReady());
    const QueryEngine::Outcome outcome = expected.result();
    const auto* result = std::get_if<QueryResult>(&outcome);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(cellsOf(*f.tabs->tab(1)->model()), cellsOf(result->table));

    // The same cells come back from the tab's draft.
    const auto reopened = reopenedTabs(f.services, *f.tabs);
    // Reopening reads the tab back from disk, so the comparison below also covers quoting, empty
    // cells and the repeated column of "select n, n, t".
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(reopened->tab(1), nullptr);
    EXPECT_EQ(cellsOf(*reopened->tab(1)->model()), cellsOf(result->table));
  }
}

// A run taken while the tabs load waits for them: the restored tab keeps its
// number and the run lands beside it.
TEST(TabsRunTest, ARunDuringTheTabsLoadLandsBesideTheRestoredTabs) {
  RunFixture f;
  ASSERT_EQ(f.run("select name"), TabRunOutcome::ran(1));
  // The first model's writes must be on disk before a second model opens the same file, or there
  // would be no tab to restore.
  Task<void> writes = f.tabs->settled();
  f.services.rt.settle();
  ASSERT_TRUE(writes.isReady());

  auto tabs = TabsModel::make(f.services.file());
  // The load is only started here, so the run below is taken while the new model still has no
  // tabs.
  Task<void> loading = tabs->load();
  tabs->setBarText("select age");
  Task<TabRunOutcome> running = tabs->run(TabRunTarget::newTab);
  f.services.rt.settle();
  ASSERT_TRUE(loading.isReady());
  ASSERT_TRUE(running.isReady());
  // A new model starts numbering at 1, so getting 2 shows that the run waited for the restored tab
  // instead of taking its number.
  EXPECT_EQ(running.result(), TabRunOutcome::ran(2));
  ASSERT_EQ(tabs->tabs().size(), 2u);
  EXPECT_EQ(tabs->tab(1)->query(), "select name");
  EXPECT_EQ(tabs->tab(2)->query(), "select age");
  // The history is restored too, with the new query after the old one.
  EXPECT_EQ(TabsAccess::history(*tabs), (std::vector<std::string>{"select name", "select age"}));
}

}  // namespace
}  // namespace tsr::testing
