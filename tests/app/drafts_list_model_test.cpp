/*
 * Tests the drafts list model: the age and tab texts of its rows, and the model itself over a real
 * drafts folder in a temporary directory. The fixture writes drafts through the store, sets file
 * times by hand and gives the model a fixed clock, so ages and row order come out exact. The model
 * lists nothing until opened or refresh is called, so a test builds its drafts first. Recorded
 * telemetry, log lines and the ids passed to the delete callback show what an action did besides
 * changing the rows.
 */
#include "core/app/drafts_list_model.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/drafts/draft_lookup.h"
#include "core/foundation/log.h"
#include "core/foundation/recording_telemetry.h"
#include "core/platform/bookmark.h"
#include "support/fault_injection.h"
#include "support/installer_fixture.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Call;
using testing::FaultInjector;
using testing::logMessages;
using testing::TemporaryFolder;
using testing::writeFile;
using Event = RecordingTelemetry::Event;

TEST(DraftsListAgeTest, AgesCountWholeUnitsAndHoldAtTheEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Units are cut off, not rounded: 3599 s is 59.98 minutes and reads 59 min, 86399 s is 23.99
  // hours and reads 23 h. Negative ages and NaN read as now. Converting an out of range double to
  // an integer is undefined in C++, so the huge values check that the limit is applied before the
  // conversion.
  const std::array<std::pair<double, const char*>, 16> cases = {{
      {0, "now"},
      {59, "now"},
      {59.999, "now"},
      {60, "1 min"},
      {3599, "59 min"},
      {3600, "1 h"},
      {86399, "23 h"},
      {86400, "1 d"},
      {10 * 86400 + 5, "10 d"},
      {-30, "now"},  // updated after now
      {-1e300, "now"},
      {nan, "now"},
      {-inf, "now"},
      // No integer holds these many days: held at the largest.
      {1e300, "9223372036854775807 d"},
      {inf, "9223372036854775807 d"},
      {86400.0 * 1e6, "1000000 d"},
  }};
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(DraftsListModel::ageText(seconds), expected) << seconds;
  }
}

TEST(DraftsListAgeTest, TabsTextSaysOneTabAlone) {
  const std::array<std::pair<int64_t, const char*>, 4> cases = {{
      {0, "0 tabs"}, {1, "1 tab"}, {2, "2 tabs"}, {12, "12 tabs"}}};
  for (const auto& [count, expected] : cases) {
    // The fourth value is the journal's line count and the last is the tab count, the one that
    // varies here.
    DraftRow row{*DraftID::fromRaw("00000000-0000-0000-0000-000000000001"), "a.csv", "now", 0,
                 "/a.csv", false, count};
    EXPECT_EQ(row.tabsText(), expected);
  }
}

// Sets access and modification time alike, cut to whole seconds. The ASSERT needs a function
// returning void, and its failure leaves this helper only; the calling test goes on.
void setModified(const fs::path& path, double unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A drafts folder built by hand, as the store and the tabs leave it, and the
// model over it with a fixed clock.
class DraftsListModelTest : public ::testing::Test {
 protected:
  static constexpr double kNow = 1'000'000;  // seconds since 2001

  // The log outlives a single test, so lines of an earlier one would upset the exact log checks
  // below.
  void SetUp() override { Log::clear(); }

  // A draft updated `age` seconds before now.
  Draft make(const std::string& originalPath, double age,
             std::optional<std::vector<uint8_t>> bookmark = std::nullopt, bool untitled = false) {
    DraftInfo info;
    info.originalPath = originalPath;
    info.bookmark = std::move(bookmark);
    info.created = Date{kNow - age};
    info.untitled = untitled;
    // The id comes with the new DraftInfo and names the folder, so two drafts for the same
    // original path still get separate folders.
    const fs::path folder = store.root() / info.id.raw();
    store.writeInfo(info, folder);
    return Draft{info, folder};
  }
  void journal(const Draft& draft, int lines, double age) {
    // One newline makes one journal line, the number the row reports.
    writeFile(draft.journalURL(), std::string(static_cast<size_t>(lines), '\n'));
    // File times count from 1970 and kNow from 2001, so the date must go through unixSeconds; the
    // bare number would place the file 31 years too early.
    setModified(draft.journalURL(), Date{kNow - age}.unixSeconds());
  }
  // A count of 2 writes {"tabs":[{},{}]}; empty objects are enough to be counted.
  void tabs(const Draft& draft, int count) {
    std::string list = "{\"tabs\":[";
    for (int i = 0; i < count; ++i) list += i == 0 ? "{}" : ",{}";
    writeFile(draft.folder / "tabs.json", list + "]}");
    // Dated about 27 hours back, so the moment the test really runs has no part in the row's age.
    setModified(draft.folder / "tabs.json", Date{kNow - 100000}.unixSeconds());
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> result;
    for (const DraftRow& row : model.rows()) result.push_back(row.id.raw());
    return result;
  }

  // Members are built from top to bottom. temp comes first because the paths below derive from it,
  // and model last because it is given the store, the telemetry and a callback that appends to
  // deleted. Destruction runs the other way, so these outlive the model.
  TemporaryFolder temp;
  // The home trash lives under the data folder.
  testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", (temp / "share").string()};
  DraftStore store{temp / "Drafts"};
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::vector<std::string> deleted;
  DraftsListModel model{store, telemetry, [] { return Date{kNow}; },
                        [this](const DraftID& id) { deleted.push_back(id.raw()); }};
};

TEST_F(DraftsListModelTest, RowsShowEveryDraftButShellsWithoutTabs) {
  const fs::path original = temp.write("orders.csv", "a\n1\n");
  Draft edited = make(original.string(), 4000);
  // The journal's 120 s win over the 4000 s since creation, so the row reads 2 min and not 1 h.
  journal(edited, 3, 120);
  Draft shellWithTabs = make((temp / "gone.csv").string(), 7200);
  tabs(shellWithTabs, 2);
  Draft shellWithout = make((temp / "other.csv").string(), 10);
  // A history with neither journal nor tabs makes this draft a shell. At 10 s old it would be the
  // first row if it were listed, while plain below, which has no history either, does get a row.
  writeFile(shellWithout.folder / "history.json", "[]");
  // The flag decides the name shown: the path ends in base.csv, but the row must read Untitled.
  Draft untitled = make((temp / "Drafts" / "x" / "base.csv").string(), 86400 * 3, std::nullopt,
                        true);
  Draft plain = make((temp / "plain.csv").string(), 30);

  EXPECT_TRUE(model.rows().empty());  // nothing before the first refresh
  model.opened(false);
  // Latest activity first: plain (30 s), edited (its journal, 120 s),
  // shellWithTabs (7200 s; its tab list is older), untitled.
  ASSERT_EQ(ids(), (std::vector<std::string>{plain.info.id.raw(), edited.info.id.raw(),
                                             shellWithTabs.info.id.raw(),
                                             untitled.info.id.raw()}));
  const std::vector<DraftRow>& rows = model.rows();
  EXPECT_EQ(rows[0], (DraftRow{plain.info.id, "plain.csv", "now", 0, temp / "plain.csv", false, 0}));
  EXPECT_EQ(rows[1], (DraftRow{edited.info.id, "orders.csv", "2 min", 3, original, false, 0}));
  EXPECT_EQ(rows[2].age, "2 h");
  EXPECT_EQ(rows[2].tabsText(), "2 tabs");
  EXPECT_EQ(rows[3].fileName, "Untitled");
  EXPECT_EQ(rows[3].age, "3 d");
  EXPECT_TRUE(rows[3].untitled);
  // The event carries a range and not the exact count; the four rows fall into 1-9.
  EXPECT_EQ(telemetry->events(),
            (std::vector<Event>{{"drafts_list_opened",
                                 {{"count_bucket", "1-9"}, {"already_open", false}}}}));

  model.opened(true);
  EXPECT_EQ(telemetry->events().back().properties.at("already_open"), TelemetryValue(true));
  model.closed();
  EXPECT_EQ(telemetry->events().back(), (Event{"drafts_list_closed", {}}));
}

TEST_F(DraftsListModelTest, AFailedListingIsReportedAndEmptiesTheList) {
  make((temp / "a.csv").string(), 10);
  model.refresh();
  ASSERT_EQ(model.rows().size(), 1u);
  {
    // The block limits the injected failure to this one refresh.
    FaultInjector faults;
    faults.fail(Call::open, EACCES);
    model.refresh();
  }
  EXPECT_TRUE(model.rows().empty());
  EXPECT_EQ(model.open(DraftID::make()), std::nullopt);  // nothing listed to open
  const std::vector<Event> events = telemetry->events();
  // One event in all: the first refresh reports nothing, unlike opened, and opening an unlisted id
  // adds none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "draft_read_failed");
  EXPECT_EQ(events[0].properties.at("code"), TelemetryValue("io"));
  EXPECT_TRUE(events[0].properties.count("cause"));
  const std::vector<std::string> lines = logMessages();
  ASSERT_FALSE(lines.empty());
  // A reverse search from position 0 can match only at the very start, so a result of 0 means the
  // line begins with this text.
  EXPECT_EQ(lines.back().rfind("DraftsListModel list: io(", 0), 0u) << lines.back();
}

// Each way an original can be found or be missing, for open and replace.
TEST_F(DraftsListModelTest, OpeningGivesTheOriginalOrSaysItIsMissing) {
  const fs::path present = temp.write("present.csv", "a\n");
  const fs::path moved = temp.write("moved.csv", "a\n");
  // The bookmark must be made before the rename, while there is still a file to make it from.
  const std::vector<uint8_t> movedMark = *bookmarkData(moved);
  fs::rename(moved, temp / "renamed.csv");  // the bookmark no longer resolves
  const fs::path trashed = temp / "share" / "Trash" / "files" / "old.csv";
  writeFile(trashed, "a\n");
  const fs::path kept = temp.write("kept.csv", "a\n");
  const fs::path linkToNothing = temp / "dangling.csv";
  // The link itself exists and only its target does not, so the check for an original has to
  // follow links.
  fs::create_symlink(temp / "nothing-here.csv", linkToNothing);
  fs::create_directories(temp / "folder.csv");
  fs::create_directories(temp / ".Trash");
  const fs::path dottedTrash = temp.write(".Trash/t.csv", "a\n");

  struct Case {
    const char* label;
    Draft draft;
    std::optional<fs::path> url;
  };
  // A bookmark that resolves decides before the recorded path does. In the third case it leads
  // into the trash, and the original counts as missing although kept.csv is there; in the fourth
  // it finds kept.csv although elsewhere.csv does not exist. The path "." names a real folder
  // wherever the test runs, yet it too must count as missing.
  const std::vector<Case> cases = {
      {"recorded path", make(present.string(), 10), present},
      {"stale bookmark falls back to the path", make(present.string(), 11, movedMark), present},
      {"bookmark into the home trash", make(kept.string(), 12, bookmarkData(trashed)),
       std::nullopt},
      {"bookmark found the file", make((temp / "elsewhere.csv").string(), 13, bookmarkData(kept)),
       kept},
      {"original gone", make((temp / "gone.csv").string(), 14), std::nullopt},
      {"a link to nothing", make(linkToNothing.string(), 15), std::nullopt},
      {"recorded path in .Trash", make(dottedTrash.string(), 16), std::nullopt},
      {"empty path", make("", 17), std::nullopt},
      {"relative path", make("present.csv", 18), std::nullopt},
      {"relative path to a folder", make(".", 19), std::nullopt},
  };
  model.refresh();
  // Drafts whose original is missing are listed as well; the original matters only on open and
  // replace.
  ASSERT_EQ(model.rows().size(), cases.size());
  // Both actions must find the same file and fail alike; only the name of the first event differs.
  for (bool replacing : {false, true}) {
    for (const Case& c : cases) {
      const size_t before = telemetry->events().size();
      Log::clear();
      const std::optional<fs::path> url =
          replacing ? model.replace(c.draft.info.id) : model.open(c.draft.info.id);
      EXPECT_EQ(url, c.url) << c.label;
      std::vector<Event> events = telemetry->events();
      // Drops the events of earlier rounds, so the comparison covers this call alone.
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
      std::vector<Event> expected = {{replacing ? "drafts_list_replace" : "drafts_list_open", {}}};
      if (!c.url) {
        EXPECT_EQ(model.openError(), AppError::originalMissing()) << c.label;
        EXPECT_THAT(logMessages(), ElementsAre("DraftsListModel: the draft's original is missing"))
            << c.label;
        expected.push_back({"file_open_failed", {{"code", "original_missing"}}});
      } else {
        // The second pass starts right after a missing original, so this also shows that a success
        // clears the earlier error.
        EXPECT_EQ(model.openError(), std::nullopt) << c.label;
      }
      EXPECT_EQ(events, expected) << c.label;
    }
  }
  // An id not listed: nothing, not even an event, and the last error is cleared.
  const size_t before = telemetry->events().size();
  // The last case failed, so there is an error left for the next call to clear.
  ASSERT_TRUE(model.openError());
  EXPECT_EQ(model.open(DraftID::make()), std::nullopt);
  EXPECT_EQ(model.openError(), std::nullopt);
  EXPECT_EQ(telemetry->events().size(), before);
  EXPECT_EQ(model.rows().size(), cases.size());  // rows stay
}

TEST_F(DraftsListModelTest, DeletingRemovesTheDraftOnceInOrder) {
  Draft a = make((temp / "a.csv").string(), 10);
  Draft b = make((temp / "b.csv").string(), 20);
  // Dated like the draft itself, so the journal does not move b from its place between a and c.
  journal(b, 2, 20);
  Draft c = make((temp / "c.csv").string(), 30);
  model.refresh();
  ASSERT_EQ(ids(), (std::vector<std::string>{a.info.id.raw(), b.info.id.raw(), c.info.id.raw()}));

  model.deleteDraft(b.info.id);
  EXPECT_FALSE(fs::exists(b.folder));
  EXPECT_EQ(ids(), (std::vector<std::string>{a.info.id.raw(), c.info.id.raw()}));
  EXPECT_THAT(deleted, ElementsAre(b.info.id.raw()));
  EXPECT_EQ(telemetry->events(),
            (std::vector<Event>{{"draft_discarded", {{"via", "drafts_list"}}}}));
  // The drafts behind the rows moved with them: opening c still finds c.
  writeFile(temp / "c.csv", "x\n");
  EXPECT_EQ(model.open(c.info.id), temp / "c.csv");

  // Counted after opening c, which reported an event of its own.
  const size_t events = telemetry->events().size();
  model.deleteDraft(b.info.id);  // no row any more
  EXPECT_EQ(telemetry->events().size(), events);
  EXPECT_EQ(deleted.size(), 1u);
  EXPECT_EQ(ids().size(), 2u);

  // A folder already gone: the row goes with a log line only.
  fs::remove_all(a.folder);
  Log::clear();
  model.deleteDraft(a.info.id);
  EXPECT_EQ(ids(), (std::vector<std::string>{c.info.id.raw()}));
  EXPECT_THAT(logMessages(), ElementsAre("DraftsListModel: the draft was already gone"));
  EXPECT_EQ(telemetry->events().size(), events);
  // The callback hears of folders the model removed itself, so one that was already gone leaves
  // the count at 1.
  EXPECT_EQ(deleted.size(), 1u);
}

// Whichever call of the removal fails, the draft's record stays readable, the
// row stays, and the failure is reported; a later delete finishes the job.
TEST_F(DraftsListModelTest, AFailedDeleteKeepsTheRowAndTheDraft) {
  Draft draft = make((temp / "a.csv").string(), 10);
  journal(draft, 2, 10);
  // A further file beside the info and the journal gives the removal several entries to get
  // through.
  writeFile(draft.folder / "base.csv", "a\n1\n");
  for (Call call : {Call::openat, Call::unlinkat, Call::fdopendir, Call::readdir}) {
    model.refresh();
    ASSERT_EQ(model.rows().size(), 1u);
    const size_t before = telemetry->events().size();
    {
      FaultInjector faults;
      faults.fail(call, EIO, 1, -1);
      model.deleteDraft(draft.info.id);
      if (faults.count(call) == 0) continue;
    }
    const std::string name(testing::callName(call));
    ASSERT_EQ(model.rows().size(), 1u) << name;
    EXPECT_TRUE(deleted.empty()) << name;
    std::vector<Event> events = telemetry->events();
    ASSERT_EQ(events.size(), before + 1) << name;
    EXPECT_EQ(events.back().name, "draft_write_failed") << name;
    EXPECT_EQ(events.back().properties.at("code"), TelemetryValue("io")) << name;
    EXPECT_THAT(logMessages(), Contains(::testing::StartsWith("DraftsListModel delete: io(")))
        << name;
    // What is left of the draft is still listed and can be deleted.
    EXPECT_EQ(drafts(store).size(), 1u) << name;
  }
  model.refresh();
  model.deleteDraft(draft.info.id);
  EXPECT_TRUE(model.rows().empty());
  EXPECT_FALSE(fs::exists(draft.folder));
  // One id after several attempts: the failed deletes never reached the callback.
  EXPECT_THAT(deleted, ElementsAre(draft.info.id.raw()));
}

}  // namespace
}  // namespace tsr
