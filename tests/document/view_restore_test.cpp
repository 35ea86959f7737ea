// Restoring a saved view: one hand-written record through every rule, the
// key reading, what starts a job, and round trips through real files (a
// file's store, an untitled sheet's draft folder, a header-row choice with
// edits after it).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/platform/uuid.h"
#include "core/view/view_store.h"
#include "document/view_fixture.h"
#include "support/document_fixtures.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::TemporaryFolder;
using tsr::testing::ViewDocument;

// Columns count from 0: name, amount, when, city, paid. Steps and settings that name column 5 or
// more, or a negative column, lie outside this sheet. Rows 0 and 2 are the two in Oslo.
constexpr std::string_view kFive =
    "name,amount,when,city,paid\n"
    "Ann,30,2024-01-05,Oslo,yes\n"
    "Bob,10,2023-03-01,Rome,no\n"
    "Cy,20,2025-07-09,Oslo,yes\n"
    "Dee,50,2022-11-30,Lima,no\n";

// The upper case matters: the same id in lower case is refused further down.
const std::string kID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Takes the op as plain text so that a test can also write one that no ViewStep has, such as
// "group". Fields that the op does not use stay unset.
SavedStep saved(std::string op, int64_t column) {
  SavedStep step;
  step.op = std::move(op);
  step.column = column;
  return step;
}
SavedStep savedSort(int64_t column, bool ascending) {
  SavedStep step = saved("sort", column);
  step.ascending = ascending;
  return step;
}
SavedStep savedFilter(int64_t column, std::string cmp, std::string value) {
  SavedStep step = saved("filter", column);
  step.cmp = std::move(cmp);
  step.value = std::move(value);
  return step;
}
ViewStep keepEqual(int64_t column, std::string value) {
  return ViewStep::filter(Filter::condition(column, Comparison::equal, std::move(value)));
}

// Gives a record with a valid id and no settings. The tests that hand it straight to restoreView
// do not depend on the path; the one that lets the store find the record by its file replaces it.
SavedView record(std::vector<SavedStep> steps) {
  SavedView view;
  view.id = kID;
  view.originalPath = "/somewhere/people.csv";
  view.steps = std::move(steps);
  return view;
}

// The serial goes up by one with a started job, so on a new document it can be read as the number
// of jobs so far.
int jobsStarted(ViewDocument& v) { return static_cast<int>(v.book().jobSerial()); }

TEST(ViewRestoreTest, AHandWrittenRecord) {
  ViewDocument v(kFive);
  // The alignments are built before the restore, so the checks near the end show that restored
  // settings also reach a layout that already exists.
  v.document->extendColumnLayout();
  ASSERT_EQ(v.document->columnAlignments().size(), 5u);
  // Eleven saved steps, of which five survive. The first seven are well formed but partly replace
  // each other; the last four each break one rule and are dropped without harm to the rest.
  SavedView view = record({
      savedSort(0, true),
      savedFilter(3, "=", "Oslo"),
      savedFilter(4, "=", "yes"),
      savedSort(1, false),
      savedFilter(3, "!=", "Rome"),
      saved("hide", 2),
      saved("hide", 2),
      savedSort(9, true),           // past the five columns
      saved("hide", -1),
      saved("group", 1),            // no such op
      savedFilter(1, "like", "1"),  // no such comparison
  });
  // A bad entry costs only itself. Of these ten, columns 0, 2 and 4 are kept, and column 2 comes
  // from "+2" alone because " 2" cannot be read.
  view.columnTypes = SavedView::Settings{
      {"0", "number"},
      {"1", "Number"},                // raw values are exact
      {" 2", "date"},                 // no spaces
      {"+2", "date"},                 // an explicit plus names column 2
      {"12345678901234567890", "text"},  // past 64 bits
      {"3", "automatic"},             // never stored
      {"40", "text"},                 // past the columns
      {"x", "text"},
      {"-1", "text"},
      {"4", "boolean"},
  };
  // The stored spelling is "day_month"; "dayMonth" is the name used in the code and is not
  // accepted, so column 2 gets no order.
  view.dateOrders = {{"40", "month_day"}, {"1", "day_month"}, {"2", "dayMonth"}, {"x", "day_month"}};
  // Only "left" and "right" come through: "automatic" means no setting, and "center" is no known
  // value.
  view.columnAligns = SavedView::Settings{{"0", "left"}, {"1", "automatic"}, {"2", "center"}, {"3", "right"}};
  // Columns 1 and 3 are kept. Column 7 does not exist, and "Money" fails on its capital letter.
  view.numberKinds = SavedView::Settings{{"1", "money"}, {"3", "as_written"}, {"7", "count"}, {"0", "Money"}};

  v.document->restoreView(view);
  // A later sort replaces an earlier one, and a later filter replaces the earlier filter on the
  // same column, each taking the later place in the order. So sort 0 gives way to sort 1, and "=
  // Oslo" on column 3 gives way to "!= Rome", which leaves the filter on column 4 in front. Hide
  // steps are not merged, which is why column 2 is hidden twice.
  const std::vector<ViewStep> steps{keepEqual(4, "yes"), ViewStep::sort(1, false),
                                    ViewStep::filter(Filter::condition(3, Comparison::notEqual, "Rome")),
                                    ViewStep::hide(2), ViewStep::hide(2)};
  EXPECT_EQ(*v.book().steps(), steps);
  EXPECT_EQ(v.book().typeSettings(),
            (std::map<int64_t, ColumnTypeSetting>{{0, ColumnTypeSetting::number},
                                                  {2, ColumnTypeSetting::date},
                                                  {4, ColumnTypeSetting::boolean}}));
  // Date orders are not checked against the columns.
  EXPECT_EQ(v.book().overrides(),
            (std::map<int64_t, DateOrder>{{1, DateOrder::dayMonth}, {40, DateOrder::monthDay}}));
  EXPECT_EQ(v.book().alignSettings(),
            (std::map<int64_t, ColumnAlignSetting>{{0, ColumnAlignSetting::left},
                                                   {3, ColumnAlignSetting::right}}));
  EXPECT_EQ(v.book().kindPicks(),
            (std::map<int64_t, NumberKind>{{1, NumberKind::money}, {3, NumberKind::asWritten}}));
  // The document takes over the record's id, so a later save rewrites the same record instead of
  // starting a second one.
  EXPECT_EQ(v.savedView().id(), kID);
  EXPECT_FALSE(v.book().needsReapply());
  EXPECT_EQ(v.document->columnAlignments()[0], ColumnAlignment::leading);
  // City holds text, so its trailing alignment can be put down to the restored "right".
  EXPECT_EQ(v.document->columnAlignments()[3], ColumnAlignment::trailing);

  const auto restored = v.events("view_restored");
  ASSERT_EQ(restored.size(), 1u);
  // The event counts the steps that were kept, 5 with the repeated hide, and not the 11 that were
  // saved.
  EXPECT_EQ(restored[0].properties,
            (TelemetryProperties{{"steps_bucket", TelemetryBucket::count(5)}}));
  EXPECT_TRUE(v.book().job());  // the sort and the filters run, unawaited
  v.settle();
  EXPECT_EQ(v.shownRows(), v.engineRows());
  // A restore is not an edit of the user's, so there must be nothing to undo after it.
  EXPECT_TRUE(v.document->undoStack().empty());
  EXPECT_FALSE(v.savedView().saveTask());  // restoring schedules no save
}

TEST(ViewRestoreTest, KeysReadAsColumnNumbers) {
  struct Case {
    const char* key;
    std::optional<int64_t> column;
  };
  // The whole key must be one signed decimal number in ASCII digits: "2x" is refused and not cut
  // to 2, while leading zeros are accepted. Both ends of the 64-bit range can be read, and one
  // past the upper end is refused instead of wrapping round. INT64_MIN is the delicate one, since
  // its digits without the sign do not fit a positive int64_t.
  const std::vector<Case> cases{
      {"0", 0},
      {"7", 7},
      {"+2", 2},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-2", std::nullopt},
      {"++2", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"2x", std::nullopt},
      {"1e2", std::nullopt},
      {"0x1", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ViewDocument v(kFive);
    SavedView view = record({});
    // Date orders keep any column number, so they show how a key reads.
    view.dateOrders = {{c.key, "month_day"}};
    v.document->restoreView(view);
    if (c.column) {
      EXPECT_EQ(v.book().overrides(), (std::map<int64_t, DateOrder>{{*c.column, DateOrder::monthDay}}));
    } else {
      EXPECT_TRUE(v.book().overrides().empty());
    }
  }
}

TEST(ViewRestoreTest, TheThreeTypedFormsKeepOnlyColumnsOfTheDocument) {
  ViewDocument v(kFive);
  // One map mixes the words of all three forms, so a reading has to drop the values that belong to
  // the other two. Column 5 is the first one past the table. "-0" reads as column 0, which is how
  // that column gets "date" although its plain "0" entry is dropped.
  const SavedView::Settings raw{{"0", "automatic"}, {"1", "right"}, {"2", "money"}, {"4", "text"},
                                {"5", "left"},     {"-0", "date"}};
  // The second argument does two things: its type picks the form to read, and its value is one
  // that is not kept. Here "automatic" is left out of the result.
  EXPECT_EQ(v.document->columnSettings(raw, ColumnTypeSetting::automatic),
            (std::map<int64_t, ColumnTypeSetting>{{0, ColumnTypeSetting::date},
                                                  {4, ColumnTypeSetting::text}}));
  EXPECT_EQ(v.document->columnSettings(raw, ColumnAlignSetting::automatic),
            (std::map<int64_t, ColumnAlignSetting>{{1, ColumnAlignSetting::right}}));
  // Number kinds have no automatic value, so null is passed and no kind is held back. Passing
  // money instead, as in the next check, removes the one entry this call returns.
  EXPECT_EQ(v.document->columnSettings(raw, std::nullopt),
            (std::map<int64_t, NumberKind>{{2, NumberKind::money}}));
  EXPECT_EQ(v.document->columnSettings(raw, NumberKind::money), (std::map<int64_t, NumberKind>{}));
  EXPECT_TRUE(v.document->columnSettings(std::nullopt, ColumnTypeSetting::automatic).empty());
}

TEST(ViewRestoreTest, OnlyHideStepsAndSettingsStartNoJobAndNotifyOnce) {
  ViewDocument v(kFive);
  SavedView view = record({saved("hide", 1)});
  view.columnAligns = SavedView::Settings{{"0", "right"}};
  // Cleared after the setup so that the count below belongs to the restore alone.
  v.changes = 0;
  v.document->restoreView(view);
  // Hiding a column and aligning one leave the rows as they are, so there is nothing for a job to
  // work out.
  EXPECT_EQ(jobsStarted(v), 0);
  EXPECT_EQ(v.changes, 1);
  EXPECT_EQ(v.events("view_restored").size(), 1u);

  // Nothing kept: no event, the id all the same.
  ViewDocument w(kFive);
  // Column 5 is one past the last and -2 lies before the first, so both steps are dropped. The
  // record itself is still accepted because its id is valid.
  w.document->restoreView(record({saved("hide", 5), savedSort(-2, true)}));
  EXPECT_TRUE(w.events("view_restored").empty());
  EXPECT_TRUE(w.book().steps()->empty());
  EXPECT_EQ(w.savedView().id(), kID);
  EXPECT_EQ(w.changes, 1);
}

TEST(ViewRestoreTest, OnlyAChangedTypeSettingDropsTheColumnsData) {
  ViewDocument v(kFive);
  // The sort needs the data of column 1 and the filter that of column 3, so both are held once the
  // job has settled. The restore below can then drop one and keep the other.
  v.document->install(v.withSteps({ViewStep::sort(1, true), keepEqual(3, "Oslo")}), std::nullopt, false);
  v.settle();
  ASSERT_TRUE(v.book().data().count(1) && v.book().data().count(3));
  // Prepares one setting that the record repeats and one that it changes: column 1 stays number,
  // while column 3 goes from text to date.
  v.book().replaceTypeSettings({{1, ColumnTypeSetting::number}, {3, ColumnTypeSetting::text}});
  SavedView view = record({});
  view.columnTypes = SavedView::Settings{{"1", "number"}, {"3", "date"}};
  v.document->restoreView(view);
  EXPECT_TRUE(v.book().data().count(1));
  EXPECT_FALSE(v.book().data().count(3));
  EXPECT_GT(v.book().generation(3), 0);
  // Column 1 has no generation entry at all, which shows that it was left alone and not dropped
  // and read again.
  EXPECT_EQ(v.book().generations().count(1), 0u);
  v.settle();  // the check the date setting started
}

TEST(ViewRestoreTest, AnIDThatNamesNoFileDropsTheRecord) {
  // The id becomes the name of the record's file, so a value with path parts would point outside
  // the views folder. The third one is kID in lower case: a well-formed UUID, but not in the form
  // that is accepted.
  for (const char* id : {"not-a-uuid", "../../elsewhere", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", ""}) {
    SCOPED_TRACE(id);
    ViewDocument v(kFive);
    SavedView view = record({savedSort(1, true)});
    view.id = id;
    view.columnTypes = SavedView::Settings{{"1", "text"}};
    v.document->restoreView(view);
    EXPECT_TRUE(v.book().steps()->empty());
    // The record is refused as a whole. Its type setting is valid by itself and must still not get
    // through.
    EXPECT_TRUE(v.book().typeSettings().empty());
    EXPECT_FALSE(v.savedView().id());
    EXPECT_EQ(jobsStarted(v), 0);
    EXPECT_EQ(v.changes, 0);
  }
}

TEST(ViewRestoreTest, WithoutARecordTheBookKeepsItsStepsAndRunsThemAgain) {
  ViewDocument v(kFive);
  v.document->install(v.withSteps({ViewStep::sort(1, false)}), std::nullopt, false);
  v.settle();
  const int64_t before = v.book().jobSerial();
  v.changes = 0;
  v.document->restoreView(std::nullopt);
  // Exactly one new job: the steps already in the book are run again once, although no record came
  // in.
  EXPECT_EQ(v.book().jobSerial(), before + 1);
  v.settle();
  EXPECT_EQ(*v.book().steps(), std::vector<ViewStep>{ViewStep::sort(1, false)});

  ViewDocument w(kFive);
  w.document->install(w.withSteps({ViewStep::hide(1)}), std::nullopt, false);
  w.changes = 0;
  // Read after the install, so the comparison does not depend on what installing the hide step did
  // to the serial.
  const int64_t serial = w.book().jobSerial();
  w.document->restoreView(std::nullopt);
  EXPECT_EQ(w.book().jobSerial(), serial);
  EXPECT_EQ(w.changes, 0);
}

// --- Round trips through files.

class ViewRoundTrip : public ::testing::Test {
 protected:
  testing::ManualRuntime runtime;
  TemporaryFolder folder;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  // Must stay below folder, because members are initialised in the order of declaration and this
  // one takes its path from folder.
  DraftStore store{folder / "Drafts"};
  std::shared_ptr<ViewStore> views = std::make_shared<ViewStore>(folder / "Views");

  // The test thread has to stand in for the runtime's main thread before a test opens a document.
  void SetUp() override { runtime.main.bindToCurrentThread(); }

  // Makes a new model on each call, over the same stores and folder. Opening a path twice thus
  // shows what the second document gets back from saved state and not from the first document's
  // memory. The clock and the locale are fixed.
  std::shared_ptr<DocumentModel> open(const fs::path& path) {
    return DocumentModel::make(
        path, OpenSource::finder,
        DocumentServices{store, telemetry, scheduler, [] { return Date{800'000'000}; },
                         GridMetrics{7, 16}, views, icu::Locale("en_US"), runtime.runtime()},
        std::nullopt);
  }
  std::shared_ptr<DocumentModel> reopen(const Draft& draft) {
    return DocumentModel::make(
        draft,
        DocumentServices{store, telemetry, scheduler, [] { return Date{800'000'000}; },
                         GridMetrics{7, 16}, views, icu::Locale("en_US"), runtime.runtime()});
  }
  // Runs the pending work until it settles, then checks that the task is done; the tests have no
  // other loop that would drive it. A failed ASSERT leaves only this helper, so the calling test
  // goes on to its next line.
  template <typename T>
  void finish(Task<T> task) {
    runtime.settle();
    ASSERT_TRUE(task.isReady());
  }
  void load(DocumentModel& document) {
    finish(document.load());
    ASSERT_EQ(document.phase(), DocumentPhase::indexed());
  }
  fs::path write(const std::string& name, std::string_view text) {
    const fs::path path = folder / name;
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A view with something of every kind, made through the operations.
  void shape(DocumentModel& document) {
    // Each operation is finished before the next one starts, so the steps pile up in a known
    // order.
    finish(document.apply(ViewStep::sort(1, false), ViewSource::header));
    finish(document.apply(keepEqual(3, "Oslo"), ViewSource::header));
    // Together with the Oslo filter this leaves Ann (30) and Cy (20), so the view is not empty.
    // "Émile" matches no row; it takes a name outside ASCII, and one the sheet lacks, through the
    // file and back.
    finish(document.apply(ViewStep::filter(Filter::values(0, {"Ann", "Cy", "Émile"})), ViewSource::header));
    finish(document.apply(ViewStep::hide(4), ViewSource::header));
    finish(document.setColumnType(ColumnTypeSetting::text, {1}, ColumnSettingVia::menu));
    finish(document.setColumnAlign(ColumnAlignSetting::left, {2}, ColumnSettingVia::menu));
    document.book().setOverride(2, DateOrder::monthDay);
    document.book().setKindPick(1, NumberKind::price);
    // Writes at once. The two settings just above went straight into the book, and without this
    // call a test would depend on the delayed save.
    document.saveView();
    ASSERT_TRUE(document.savedView().id());
  }
  static void expectSameView(DocumentModel& read, DocumentModel& written) {
    EXPECT_EQ(*read.book().steps(), *written.book().steps());
    EXPECT_EQ(read.book().overrides(), written.book().overrides());
    EXPECT_EQ(read.book().typeSettings(), written.book().typeSettings());
    EXPECT_EQ(read.book().alignSettings(), written.book().alignSettings());
    EXPECT_EQ(read.book().kindPicks(), written.book().kindPicks());
    EXPECT_EQ(read.savedView().id(), written.savedView().id());
    // A missing row list counts as an empty one here, so two documents without rows would pass as
    // equal. The test that reopens a file therefore also checks that there are rows.
    EXPECT_EQ(read.view().rows ? *read.view().rows : std::vector<uint32_t>{},
              written.view().rows ? *written.view().rows : std::vector<uint32_t>{});
    EXPECT_EQ(read.columnAlignments(), written.columnAlignments());
  }
};

TEST_F(ViewRoundTrip, AFileReopensWithTheSameStepsAndSettings) {
  const fs::path path = write("people.csv", kFive);
  auto first = open(path);
  load(*first);
  shape(*first);
  auto second = open(path);
  load(*second);
  // The restored sort and filters run as a job that nobody awaits, and their rows must be there
  // before they are compared.
  runtime.settle();
  expectSameView(*second, *first);
  EXPECT_FALSE(second->view().rows->empty());
}

TEST_F(ViewRoundTrip, SavedEntriesOutsideTheTableAreDroppedAndGoAtTheNextSave) {
  const fs::path path = write("people.csv", kFive);
  SavedView view = record({savedSort(7, true), saved("hide", 1), savedFilter(12, "=", "x")});
  // The record has to carry the file's standardized path to be found again when that file is
  // opened.
  view.originalPath = standardizedPath(path).string();
  view.columnTypes = SavedView::Settings{{"9", "number"}, {"1", "text"}};
  view.numberKinds = SavedView::Settings{{"5", "count"}};
  views->save(view, std::nullopt);

  auto document = open(path);
  load(*document);
  // Columns 7 and 12 do not exist in the five-column sheet, so of three steps only the hide is
  // left.
  EXPECT_EQ(*document->book().steps(), std::vector<ViewStep>{ViewStep::hide(1)});
  EXPECT_EQ(document->book().typeSettings(),
            (std::map<int64_t, ColumnTypeSetting>{{1, ColumnTypeSetting::text}}));
  EXPECT_TRUE(document->book().kindPicks().empty());
  document->saveView();
  const std::optional<SavedView> rewritten = views->load(path);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->id, kID);
  // The dropped steps must be gone from the file too, and not just from the book. The unchanged id
  // shows that the old record was overwritten.
  EXPECT_EQ(rewritten->steps, std::vector<SavedStep>{saved("hide", 1)});
  EXPECT_EQ(rewritten->columnTypes, (SavedView::Settings{{"1", "text"}}));
  // The only kind pick was for column 5 and has been dropped. A map with nothing left in it is
  // omitted from the record instead of being written empty.
  EXPECT_FALSE(rewritten->numberKinds);
}

TEST_F(ViewRoundTrip, ADocumentReadBackFromItsDraftFolderShowsTheSameSettings) {
  const std::vector<uint8_t> bytes(kFive.begin(), kFive.end());
  const Draft draft = store.createUntitled(bytes, std::nullopt);
  auto first = reopen(draft);
  load(*first);
  ASSERT_TRUE(first->isUntitled());
  shape(*first);
  ASSERT_TRUE(fs::exists(draft.folder / "view.json"));
  // The views folder is not made until something is written to it, so its absence shows that
  // nothing was.
  EXPECT_FALSE(fs::exists(views->root()));  // not in the store's own folder

  auto second = reopen(draft);
  load(*second);
  runtime.settle();
  expectSameView(*second, *first);
}

TEST_F(ViewRoundTrip, AnUntitledViewFileWhoseIDIsNoUUIDIsDropped) {
  const std::vector<uint8_t> bytes(kFive.begin(), kFive.end());
  const Draft draft = store.createUntitled(bytes, std::nullopt);
  SavedView view = record({savedSort(1, true)});
  view.id = "../../Views/other";
  // Written by hand into the draft folder, past the saving code, so that the document meets this
  // id while loading.
  std::ofstream(draft.folder / "view.json", std::ios::binary) << view.encode();
  auto document = reopen(draft);
  load(*document);
  // The sort on column 1 would be fine by itself; it goes because the id spoils the whole record.
  EXPECT_TRUE(document->book().steps()->empty());
  EXPECT_FALSE(document->savedView().id());
  // The next save takes an id of its own, in the draft folder.
  finish(document->apply(ViewStep::hide(0), ViewSource::header));
  document->saveView();
  ASSERT_TRUE(document->savedView().id());
  EXPECT_TRUE(isUpperCaseUUIDString(*document->savedView().id()));
  std::ifstream in(draft.folder / "view.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Decoded from the file itself, so the new id is compared as it stands on disk and not only in
  // memory.
  const std::optional<SavedView> written = SavedView::decode(text);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->id, *document->savedView().id());
}

TEST_F(ViewRoundTrip, AHeaderRowChoiceWithEditsAfterItReopensOntoTheSameCells) {
  const fs::path path = write("report.csv",
                              "name,amount,when,city,paid\n"
                              "Sales,2024,,,\n"
                              "who,sum,date,town,settled\n"
                              "Ann,30,2024-01-05,Oslo,yes\n"
                              "Bob,10,2023-03-01,Rome,no\n"
                              "Cy,20,2025-07-09,Oslo,yes\n");
  auto first = open(path);
  load(*first);
  // Kept from before the choice. The second document must differ from it, or it would have
  // detected its titles afresh instead of reading the saved choice.
  const HeaderLayout detected = first->table().layout();
  // Rows are counted below the titles. With the first line as titles, row 1 is the "who" line;
  // once that line holds the titles, Ann is row 0 and Cy is row 2.
  finish(first->useAsHeaderRow(1, HeaderRowVia::contextMenu));
  ASSERT_TRUE(first->headerRowOverridden());
  // The edits use the numbering of the new layout: Ann's 30 becomes 31 and Cy's Oslo becomes
  // Bergen. If the second document put them back under the detected layout, they would land in
  // other rows.
  ASSERT_TRUE(first->commitEdit(0, 1, "31"));
  ASSERT_TRUE(first->commitEdit(2, 3, "Bergen"));
  first->saveView();
  ASSERT_EQ(first->book().headerRow(), first->table().layout().titles);

  auto second = open(path);
  load(*second);
  runtime.settle();
  EXPECT_EQ(second->table().layout(), first->table().layout());
  EXPECT_NE(second->table().layout(), detected);
  EXPECT_EQ(second->titleStripText(), first->titleStripText());
  EXPECT_EQ(second->columnNames(), first->columnNames());
  // Stops the test if the counts differ, so that the loop does not ask the second document for
  // rows it lacks.
  ASSERT_EQ(second->rowCount(), first->rowCount());
  for (int64_t row = 0; row < first->rowCount(); ++row) {
    for (int64_t column = 0; column < first->columnCount(); ++column) {
      EXPECT_EQ(second->cell(row, column), first->cell(row, column)) << row << "," << column;
    }
  }
  // Both documents could agree and still have lost the edits, so the two edited cells are also
  // compared with fixed values.
  EXPECT_EQ(second->cell(0, 1), "31");
  EXPECT_EQ(second->cell(2, 3), "Bergen");
  EXPECT_EQ(second->book().headerRow(), first->book().headerRow());
}

}  // namespace
}  // namespace tsr
