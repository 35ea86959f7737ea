/*
 * Checks when a document's view reaches the disk, in which file, and with exactly what text. A
 * change installed in the document leads to a save one second later on a scheduler that the tests
 * advance by hand, while saveView and closeView write at once. The first successful save gives the
 * view its id, which names the JSON file in the store's folder; an untitled sheet uses view.json
 * in its draft folder instead. Emptying the view removes both file and id, and a failed write
 * leaves an earlier record and its id in place.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/log.h"
#include "core/platform/uuid.h"
#include "core/view/view_store.h"
#include "document/view_fixture.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::Call;
using tsr::testing::DocumentAccess;
using tsr::testing::FaultInjector;
using tsr::testing::TemporaryFolder;
using tsr::testing::ViewDocument;

constexpr std::string_view kPeople =
    "name,amount,city\n"
    "Ann,30,Oslo\n"
    "Bob,10,Rome\n";

// A folder that does not exist gives an empty list. Tests ask before the first save, when the
// store has not made its folder yet, and the directory iterator would throw there. The order of
// the entries is unspecified, so lists are compared only where one file is expected.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// A file that cannot be opened reads as an empty string and not as an error, so a missing record
// shows up as a failed comparison or decode in the test.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searches the lines logged so far by anyone, so a test calls Log::clear first; otherwise a line
// left by an earlier pass or test could match.
bool logged(const std::string& text) {
  for (const std::string& line : Log::lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A document of a file with a store of its own; the file itself exists only
// when a test writes it.
struct SavingDocument {
  // The order counts: the store takes its path from the folder and the document takes the store.
  // Destruction runs the other way, so the folder outlasts both.
  TemporaryFolder folder;
  std::shared_ptr<ViewStore> store = std::make_shared<ViewStore>(folder / "Views");
  ViewDocument v{kPeople, store};

  fs::path root() const { return store->root(); }
  // Reads the id without a check, so it may be called only while the view has one, that is, after
  // a save that succeeded.
  fs::path recordFile() { return root() / (*v.savedView().id() + ".json"); }
  // Installs the steps through the document, which leaves a save pending, and lets their job
  // finish. The save itself still waits for the scheduler.
  void change(std::vector<ViewStep> steps) {
    v.document->install(v.withSteps(std::move(steps)), std::nullopt, false);
    v.settle();
  }
  // The debounced save, one second on.
  void wait() { v.services.scheduler->advance(1.0); }
  std::string path() const { return standardizedPath(v.document->url()).string(); }
};

TEST(ViewSavingTest, AHeaderRowAloneIsWrittenWithEmptyStepsAndNoOptionalMaps) {
  SavingDocument s;
  s.v.book().setHeaderRow(0);
  s.v.document->saveView();
  ASSERT_TRUE(s.v.savedView().id());
  EXPECT_TRUE(isUpperCaseUUIDString(*s.v.savedView().id()));
  // Steps and date orders are written even when empty, while the type, alignment and kind maps are
  // left out. There is no bookmark, because the file was never put on disk.
  EXPECT_EQ(contents(s.recordFile()), "{\"version\":1,\"id\":\"" + *s.v.savedView().id() +
                                          "\",\"originalPath\":\"" + s.path() +
                                          "\",\"steps\":[],\"dateOrders\":{},\"headerRow\":0}");
}

TEST(ViewSavingTest, TheWholeViewIsWrittenOneSecondAfterAChange) {
  SavingDocument s;
  // These settings go into the book before the steps are installed. They are expected in the file
  // as well, since a save writes the whole view and not just the change that set it off.
  s.v.book().setOverride(1, DateOrder::dayMonth);
  s.v.book().setTypeSetting(2, ColumnTypeSetting::date);
  s.v.book().setAlignSetting(0, ColumnAlignSetting::right);
  s.v.book().setKindPick(1, NumberKind::money);
  // The values come out as B, a, b: sorted by their bytes, capitals first, whatever order they
  // went in. The order of the steps is kept.
  s.change({ViewStep::sort(1, false), ViewStep::filter(Filter::values(0, {"b", "a", "B"})),
            ViewStep::filter(Filter::condition(2, Comparison::contains, "sl")),
            ViewStep::filter(Filter::condition(1, Comparison::between, "10", "30")),
            ViewStep::hide(0)});
  // Nothing may be written at 0.9 seconds; the further 0.1 completes the second.
  s.v.services.scheduler->advance(0.9);
  EXPECT_TRUE(filesIn(s.root()).empty());
  s.v.services.scheduler->advance(0.1);
  ASSERT_TRUE(s.v.savedView().id());
  ASSERT_EQ(filesIn(s.root()), std::vector<fs::path>{s.recordFile()});
  EXPECT_EQ(contents(s.recordFile()),
            "{\"version\":1,\"id\":\"" + *s.v.savedView().id() + "\",\"originalPath\":\"" +
                s.path() +
                "\",\"steps\":[{\"op\":\"sort\",\"column\":1,\"ascending\":false},"
                "{\"op\":\"filter\",\"column\":0,\"values\":[\"B\",\"a\",\"b\"]},"
                "{\"op\":\"filter\",\"column\":2,\"cmp\":\"contains\",\"value\":\"sl\"},"
                "{\"op\":\"filter\",\"column\":1,\"cmp\":\"between\",\"value\":\"10\","
                "\"second\":\"30\"},{\"op\":\"hide\",\"column\":0}],"
                "\"dateOrders\":{\"1\":\"day_month\"},\"columnTypes\":{\"2\":\"date\"},"
                "\"columnAligns\":{\"0\":\"right\"},\"numberKinds\":{\"1\":\"money\"}}");
}

TEST(ViewSavingTest, FilterValuesGoInTheOrderOfTheirComposedForms) {
  SavingDocument s;
  // Decomposed, "e" and a combining acute sort before "f" byte for byte;
  // composed, "é" (U+00E9) sorts after it.
  const std::string decomposed = "e\xCC\x81";
  s.change({ViewStep::filter(Filter::values(0, {"f", decomposed, "E", "\xC3\xA9t\xC3\xA9"}))});
  s.wait();
  const std::optional<SavedView> saved = SavedView::decode(contents(s.recordFile()));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->steps.size(), 1u);
  // Composed forms serve only for sorting, and the text is stored with the bytes it came with. The
  // single "é" stands before "été" because its composed form is the beginning of the other.
  EXPECT_EQ(saved->steps[0].values,
            (std::vector<std::string>{"E", "f", decomposed, "\xC3\xA9t\xC3\xA9"}));
}

TEST(ViewSavingTest, EmptyingTheViewRemovesTheRecordAndTheNextChangeTakesANewID) {
  SavingDocument s;
  s.change({ViewStep::hide(0)});
  s.wait();
  ASSERT_TRUE(s.v.savedView().id());
  const std::string first = *s.v.savedView().id();
  s.v.services.scheduler->advance(5);
  s.change({ViewStep::hide(0), ViewStep::hide(1)});
  s.wait();
  // The second save reuses the id and so replaces the file; a new id would have left two files in
  // the folder.
  EXPECT_EQ(s.v.savedView().id(), first);  // one record per document
  EXPECT_EQ(filesIn(s.root()).size(), 1u);

  // With no steps and no settings there is nothing worth a record, so this save deletes instead of
  // writing.
  s.change({});
  s.wait();
  EXPECT_FALSE(s.v.savedView().id());
  EXPECT_TRUE(filesIn(s.root()).empty());

  s.change({ViewStep::sort(0, true)});
  s.wait();
  ASSERT_TRUE(s.v.savedView().id());
  EXPECT_NE(*s.v.savedView().id(), first);
  EXPECT_EQ(filesIn(s.root()), std::vector<fs::path>{s.recordFile()});
}

TEST(ViewSavingTest, TheEmptySheetAndAnUntitledSheetWithoutADraftNeverWrite) {
  TemporaryFolder folder;
  auto store = std::make_shared<ViewStore>(folder / "Views");
  tsr::testing::ManualServices services;
  auto empty = DocumentModel::emptySheet(services.services(store));
  auto untitled = DocumentModel::newSheet(services.services(store), "Untitled 2");
  for (const auto& document : {empty, untitled}) {
    // Both documents get something to save, so an absent file is due to their having no place for
    // it and not to an empty view.
    document->book().setHeaderRow(0);
    document->book().setSteps(std::vector<ViewStep>{ViewStep::hide(0)});
    document->saveView();
    document->closeView();
    EXPECT_FALSE(document->savedView().id());
  }
  // Long enough for a delayed save to come due, in case one was scheduled despite everything.
  services.scheduler->advance(2);
  EXPECT_FALSE(fs::exists(store->root()));
}

TEST(ViewSavingTest, AnUntitledSheetSavesIntoItsDraftFolder) {
  TemporaryFolder folder;
  auto store = std::make_shared<ViewStore>(folder / "Views");
  tsr::testing::ManualServices services;
  auto untitled = DocumentModel::newSheet(services.services(store), "Untitled 2");
  Draft draft;
  draft.folder = folder / "draft";
  fs::create_directories(draft.folder);
  // Gives the sheet a draft by hand. Only the folder is filled in, and it was created beforehand
  // so that the save finds it.
  DocumentAccess::documentDraft(*untitled).setCurrent(draft);
  untitled->book().setSteps(std::vector<ViewStep>{ViewStep::hide(1)});
  untitled->saveView();
  ASSERT_TRUE(untitled->savedView().id());
  const std::optional<SavedView> saved = SavedView::decode(contents(draft.folder / "view.json"));
  ASSERT_TRUE(saved);
  // A bookmark belongs to a file the user opened, and an untitled sheet has none.
  EXPECT_FALSE(saved->bookmark);
  EXPECT_FALSE(fs::exists(store->root()));

  untitled->book().setSteps(std::vector<ViewStep>{});
  untitled->saveView();
  EXPECT_FALSE(untitled->savedView().id());
  EXPECT_FALSE(fs::exists(draft.folder / "view.json"));
}

TEST(ViewSavingTest, TheBookmarkIsMadeOncePerFile) {
  SavingDocument s;
  { std::ofstream(s.v.document->url()) << kPeople; }
  s.change({ViewStep::hide(0)});
  s.wait();
  std::optional<SavedView> saved = SavedView::decode(contents(s.recordFile()));
  ASSERT_TRUE(saved && saved->bookmark);
  const std::vector<uint8_t> bookmark = *saved->bookmark;

  // Gone from disk, the file could give no bookmark now: the first one stays.
  fs::remove(s.v.document->url());
  s.change({ViewStep::hide(1)});
  s.wait();
  saved = SavedView::decode(contents(s.recordFile()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bookmark, bookmark);
}

TEST(ViewSavingTest, AFailedBookmarkIsNotTriedAgainForTheSameFile) {
  SavingDocument s;
  s.change({ViewStep::hide(0)});
  s.wait();  // no file on disk: no bookmark
  std::optional<SavedView> saved = SavedView::decode(contents(s.recordFile()));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->bookmark);
  { std::ofstream(s.v.document->url()) << kPeople; }
  // The file exists by now, so another try could succeed. That the record still has no bookmark
  // shows that the first failure is remembered.
  s.change({ViewStep::hide(1)});
  s.wait();
  saved = SavedView::decode(contents(s.recordFile()));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->bookmark);
}

TEST(ViewSavingTest, AFailedWriteLogsKeepsTheIDAndTheOldFileAndTheNextSaveWrites) {
  // The stages of replacing a file: open a new one, write it, flush it, rename it over the old
  // one. A failure at any of them must leave the old record whole.
  constexpr Call calls[] = {Call::open, Call::write, Call::fsync, Call::rename};
  for (const Call call : calls) {
    SCOPED_TRACE(std::string(tsr::testing::callName(call)));
    SavingDocument s;
    s.change({ViewStep::hide(0)});
    s.wait();
    ASSERT_TRUE(s.v.savedView().id());
    const std::string id = *s.v.savedView().id();
    const std::string before = contents(s.recordFile());

    Log::clear();
    s.change({ViewStep::hide(1)});
    {
      // Faults last until the end of this block. The change is made before it, so only the save
      // meets them, and the later save runs without them.
      FaultInjector faults;
      faults.fail(call, EIO, 1, -1);
      s.wait();
      // Proves that the save got as far as the failing call; otherwise the checks below could pass
      // without a fault having occurred.
      EXPECT_GT(faults.count(call), 0);
    }
    EXPECT_TRUE(logged("DocumentModel: the view was not saved: "));
    EXPECT_EQ(s.v.savedView().id(), id);
    EXPECT_EQ(contents(s.recordFile()), before);  // whole, as it was
    EXPECT_EQ(filesIn(s.root()).size(), 1u);      // nothing half-written beside it

    s.change({ViewStep::hide(2)});
    s.wait();
    EXPECT_EQ(s.v.savedView().id(), id);
    const std::optional<SavedView> saved = SavedView::decode(contents(s.recordFile()));
    ASSERT_TRUE(saved);
    // Column 2 comes from the last change, while the old record had column 0, so this tells a new
    // write from a file left as it was.
    EXPECT_EQ(saved->steps.back().column, 2);
  }
}

TEST(ViewSavingTest, AFolderThatCannotBeMadeLeavesTheViewUnsaved) {
  SavingDocument s;
  Log::clear();
  s.change({ViewStep::hide(0)});
  {
    FaultInjector faults;
    faults.fail(Call::mkdir, EACCES, 1, -1);
    s.wait();
    EXPECT_GT(faults.count(Call::mkdir), 0);
  }
  EXPECT_TRUE(logged("DocumentModel: the view was not saved: "));
  // An id is kept only once a record bearing it has been written. In the test above one was
  // already on disk; here the very first save fails, so the view stays without.
  EXPECT_FALSE(s.v.savedView().id());
  s.change({ViewStep::hide(1)});
  s.wait();
  ASSERT_TRUE(s.v.savedView().id());
  EXPECT_EQ(filesIn(s.root()), std::vector<fs::path>{s.recordFile()});
}

TEST(ViewSavingTest, ClosingWritesOnce) {
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "a save pending" : "no save pending");
    SavingDocument s;
    // Gives the view something to save in the pass where no change is installed.
    s.v.book().setHeaderRow(1);
    if (pending) {
      s.change({ViewStep::hide(0)});
      ASSERT_TRUE(s.v.savedView().saveTask());
    }
    s.v.document->closeView();
    EXPECT_FALSE(s.v.savedView().saveTask());
    ASSERT_TRUE(s.v.savedView().id());
    const fs::path file = s.recordFile();
    ASSERT_TRUE(fs::exists(file));
    // With the file gone, a second write would show by bringing it back. If closing had not
    // cancelled the pending save, it would come due during the two seconds below.
    fs::remove(file);
    s.v.services.scheduler->advance(2);  // the cancelled save writes nothing
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
}  // namespace tsr
