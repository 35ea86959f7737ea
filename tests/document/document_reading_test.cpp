#include "core/document/document_reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/thread_pool.h"
#include "core/platform/bookmark.h"
#include "core/view/view_store.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::logMessages;

// A document over a file in a temporary folder, on a runtime whose every job
// runs only when the test says so.
class DocumentRead : public ::testing::Test {
 protected:
  testing::ManualRuntime runtime;
  TemporaryFolder folder;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  DraftStore store{folder / "Drafts"};
  std::shared_ptr<ViewStore> views = std::make_shared<ViewStore>(folder / "Views");
  int changes = 0;

  void SetUp() override {
    runtime.main.bindToCurrentThread();
    Log::clear();
  }

  std::shared_ptr<DocumentModel> open(const fs::path& path,
                                      std::optional<DraftID> draftID = std::nullopt) {
    auto document = DocumentModel::make(
        path, OpenSource::finder,
        DocumentServices{store, telemetry, scheduler, [] { return Date{800'000'000}; },
                         GridMetrics{7, 16}, views, icu::Locale("en_US"), runtime.runtime()},
        draftID);
    document->setOnChange([this] { ++changes; });
    return document;
  }

  // The draft of a file as the first edit makes it, with these edits journaled.
  Draft draftOf(const fs::path& path, const std::vector<Edit>& edits) {
    Draft made = store.create(path, Fingerprint::of(path.string()), bookmarkData(path), [](const AppError&) {});
    for (const Edit& edit : edits) Journal(made).append(edit);
    return made;
  }

  int count(std::string_view event) const {
    int n = 0;
    for (const auto& e : telemetry->events()) n += e.name == event;
    return n;
  }
  std::optional<RecordingTelemetry::Event> last(std::string_view event) const {
    std::optional<RecordingTelemetry::Event> found;
    for (const auto& e : telemetry->events()) {
      if (e.name == event) found = e;
    }
    return found;
  }
  bool logged(std::string_view text) const {
    for (const auto& line : logMessages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Loads and runs every job to the end.
  void load(DocumentModel& document) {
    Task<void> loading = document.load();
    runtime.settle();
    ASSERT_TRUE(loading.isReady());
  }
};

TEST_F(DocumentRead, ShowsThePreviewAtOnceThenIndexesAndReportsEachOnce) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\nbob,4\n");
  auto document = open(path);
  Task<void> loading = document->load();
  runtime.runMain();  // the start step only: no pool job ran
  EXPECT_EQ(document->phase(), DocumentPhase::preview());
  EXPECT_EQ(count("file_opened"), 1);
  EXPECT_EQ(count("file_indexed"), 0);
  EXPECT_FALSE(loading.isReady());

  runtime.settle();
  ASSERT_TRUE(loading.isReady());
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_TRUE(document->table().isComplete());
  EXPECT_EQ(document->table().rowCount(), 2);
  EXPECT_EQ(count("file_opened"), 1);
  EXPECT_EQ(count("file_indexed"), 1);
  const auto opened = last("file_opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->properties.at("source"), TelemetryValue("finder"));
  EXPECT_EQ(opened->properties.at("size_bucket"), TelemetryValue("<1MB"));
  EXPECT_EQ(opened->properties.at("cols_bucket"), TelemetryValue("1-9"));
  EXPECT_EQ(opened->properties.at("delimiter"), TelemetryValue("comma"));
  EXPECT_EQ(opened->properties.at("encoding"), TelemetryValue("utf8"));
  EXPECT_TRUE(opened->properties.at("ms_first_rows").isInt());
  EXPECT_EQ(last("file_indexed")->properties.at("rows_bucket"), TelemetryValue("1-9"));
  EXPECT_FALSE(document->banner());
}

TEST_F(DocumentRead, TheSecondOfTwoLoadsWinsAndBothReturn) {
  const fs::path path = folder.write("data.csv", "a,b\n1,2\n");
  auto document = open(path);
  Task<void> first = document->load();
  runtime.runMain();
  // The file grows between the two reads: only the second one's table may land.
  folder.write("next.csv", "a,b\n1,2\n3,4\n5,6\n");
  fs::rename(folder / "next.csv", path);
  Task<void> second = document->load();
  runtime.settle();
  EXPECT_TRUE(first.isReady());
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(count("file_opened"), 2);
  EXPECT_EQ(count("file_indexed"), 1);
  EXPECT_EQ(document->table().rowCount(), 3);
}

// Closing raises the generation and releases the waiters (as the close of
// the other share does); the read that was indexing applies nothing.
TEST_F(DocumentRead, ClosingDuringTheIndexAppliesNothingAndReleasesTheWaiters) {
  const fs::path path = folder.write("data.csv", "a,b\n1,2\n");
  auto document = open(path);
  Task<void> loading = document->load();
  runtime.runMain();
  Task<void> waiting = document->loaded();
  runtime.runMain();
  const int changesBefore = changes;
  testing::DocumentAccess::lifecycle(*document).markClosed();
  (void)testing::DocumentAccess::lifecycle(*document).beginRead();
  document->resumeWaiters(testing::DocumentAccess::lifecycle(*document).loadWaiters());
  runtime.settle();
  EXPECT_TRUE(loading.isReady());
  EXPECT_TRUE(waiting.isReady());
  EXPECT_EQ(document->phase(), DocumentPhase::preview());
  EXPECT_EQ(count("file_indexed"), 0);
  EXPECT_EQ(changes, changesBefore);
}

// The document's last owner lets go while the index runs: the load task
// holds it only weakly and ends without touching it.
TEST_F(DocumentRead, ADocumentGoneDuringTheIndexIsNotKeptByItsLoad) {
  const fs::path path = folder.write("data.csv", "a,b\n1,2\n");
  auto document = open(path);
  load(*document);
  // Reading the original again starts a load that no caller waits for.
  document->openCurrentOriginal();
  EXPECT_EQ(document->phase(), DocumentPhase::preview());
  std::weak_ptr<DocumentModel> weak = document;
  document.reset();
  EXPECT_TRUE(weak.expired());
  const int changesBefore = changes;
  runtime.settle();
  EXPECT_EQ(changes, changesBefore);
}

// The children of the load finish in any order; what lands never depends on it.
TEST_F(DocumentRead, ChildrenFinishingInEveryOrderLandTheSameResult) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\nbob,4\n");
  draftOf(path, {Edit::operation(Operation::setCell(0, 0, "amy"))});
  // c: one compute job (the index), i: one I/O job (the reads, in start order).
  const std::array<std::string_view, 6> orders{"ciiii", "iiiic", "iciii", "iicii", "iiici", "iicic"};
  for (std::string_view order : orders) {
    telemetry = std::make_shared<RecordingTelemetry>();
    auto document = open(path);
    Task<void> loading = document->load();
    runtime.runMain();
    for (char step : order) {
      if (step == 'c') {
        runtime.compute.runAll();
      } else {
        runtime.io.runOne();
      }
      runtime.runMain();
    }
    runtime.settle();
    ASSERT_TRUE(loading.isReady()) << order;
    EXPECT_EQ(document->phase(), DocumentPhase::indexed()) << order;
    ASSERT_TRUE(document->banner()) << order;
    EXPECT_EQ(document->banner()->kind, Banner::Case::draftRestored) << order;
    EXPECT_EQ(document->overlay().value(0, 0), "amy") << order;
    EXPECT_EQ(count("draft_banner_shown"), 1) << order;
  }
}

TEST_F(DocumentRead, AFileGoneAfterOpeningStillShowsAndItsDraftWaitsForAChoice) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  draftOf(path, {Edit::operation(Operation::setCell(0, 0, "amy"))});
  auto document = open(path);
  Task<void> loading = document->load();
  runtime.runMain();
  fs::remove(path);
  runtime.settle();
  ASSERT_TRUE(loading.isReady());
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_EQ(document->table().cell(0, 0), "ann");  // the mapping stays readable
  const auto failed = last("draft_read_failed");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->properties.at("cause").stringValue().find("ENOENT"), std::string::npos);
  EXPECT_TRUE(logged("DocumentModel the fingerprint read: io("));
  ASSERT_TRUE(document->banner());
  EXPECT_EQ(document->banner()->kind, Banner::Case::originalChanged);
  EXPECT_TRUE(document->overlay().isEmpty());
}

// The draft belongs to the bytes that replace the file while it is read;
// the table shows the bytes mapped before. Restoring the draft would put its
// edits on bytes they were not made on.
TEST_F(DocumentRead, AFileReplacedDuringTheLoadNeverTakesADraftOfOtherBytes) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  auto document = open(path);
  Task<void> loading = document->load();
  runtime.runMain();  // mapped: ann
  folder.write("next.csv", "name,age\nzed,9\n");
  fs::rename(folder / "next.csv", path);
  draftOf(path, {Edit::operation(Operation::setCell(0, 0, "amy"))});  // a draft of zed's file
  runtime.settle();
  ASSERT_TRUE(loading.isReady());
  EXPECT_EQ(document->table().cell(0, 0), "ann");
  EXPECT_TRUE(logged("DocumentModel the fingerprint read: io(\"the file changed while it was read\""));
  ASSERT_TRUE(document->banner());
  EXPECT_EQ(document->banner()->kind, Banner::Case::originalChanged);
  EXPECT_TRUE(document->overlay().isEmpty());
}

TEST_F(DocumentRead, AJournalWithUndecodableLinesRestoresTheEditsBeforeThem) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\nbob,4\n");
  const Draft draft = draftOf(path, {Edit::operation(Operation::setCell(0, 0, "amy")),
                                     Edit::operation(Operation::setCell(1, 0, "bo"))});
  {
    std::string journal = testing::readFile(draft.journalURL());
    journal += "garbage\n" + journal;  // two good lines behind the bad one are set aside too
    testing::writeFile(draft.journalURL(), journal);
  }
  auto document = open(path);
  load(*document);
  EXPECT_EQ(document->overlay().value(0, 0), "amy");
  EXPECT_EQ(document->overlay().value(1, 0), "bo");
  EXPECT_EQ(document->rejectedJournalLines(), 3);
  EXPECT_EQ(document->journalLength(), 2);
  const auto failed = last("draft_read_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->properties.at("code"), TelemetryValue("draft_corrupt"));
  EXPECT_EQ(failed->properties.at("rejected_bucket"), TelemetryValue("1-9"));
  EXPECT_TRUE(logged("DocumentModel: 3 journal lines do not decode and were set aside"));
  // Nothing was lost: the lines set aside are kept beside the journal.
  bool kept = false;
  for (const auto& name : testing::namesIn(draft.folder)) kept |= name.starts_with("rejected-");
  EXPECT_TRUE(kept);
}

TEST_F(DocumentRead, AnUnreadableJournalLeavesTheDraftAloneAndUnattached) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  const Draft draft = draftOf(path, {});
  fs::create_directory(draft.journalURL());  // a journal that cannot be read
  const auto before = testing::namesIn(draft.folder);
  auto document = open(path);
  load(*document);
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_FALSE(document->draft());
  EXPECT_FALSE(document->banner());
  EXPECT_EQ(count("draft_banner_shown"), 0);
  EXPECT_TRUE(logged("DocumentModel the journal replay: io("));
  EXPECT_EQ(testing::namesIn(draft.folder), before);
}

TEST_F(DocumentRead, AFileThatCannotBeOpenedFailsTheRead) {
  auto document = open(folder / "missing.csv");
  Task<void> loading = document->load();
  Task<void> waiting = document->loaded();
  runtime.settle();
  EXPECT_TRUE(loading.isReady());
  EXPECT_TRUE(waiting.isReady());
  ASSERT_EQ(document->phase().kind(), DocumentPhase::Case::failed);
  EXPECT_EQ(document->phase().error()->code(), "io");
  const auto failed = last("file_open_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->properties.at("code"), TelemetryValue("io"));
  EXPECT_TRUE(failed->properties.count("cause"));
  EXPECT_EQ(count("file_opened"), 0);
  EXPECT_TRUE(logged("DocumentModel load: io("));
}

// Each background read failed by injection, one at a time: the table lands
// all the same and the failure is reported as the read it was.
TEST_F(DocumentRead, EachFailedReadIsReportedAndTheTableLandsAllTheSame) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  draftOf(path, {Edit::operation(Operation::setCell(0, 0, "amy"))});
  struct Case {
    const char* name;
    int job;  // which I/O job, in start order: fingerprint, lookup, view, journal
    Call call;
    const char* log;
    std::optional<Banner::Case> banner;
  };
  const std::array<Case, 2> cases{{
      {"fingerprint", 0, Call::pread, "DocumentModel the fingerprint read: io(", Banner::Case::originalChanged},
      {"lookup", 1, Call::open, "DocumentModel the draft lookup: io(", std::nullopt},
  }};
  for (const auto& c : cases) {
    Log::clear();
    telemetry = std::make_shared<RecordingTelemetry>();
    auto document = open(path);
    Task<void> loading = document->load();
    runtime.runMain();
    for (int i = 0; i < c.job; ++i) runtime.io.runOne();
    {
      FaultInjector faults;
      faults.fail(c.call, EIO, 1, -1);
      runtime.io.runOne();
    }
    runtime.settle();
    ASSERT_TRUE(loading.isReady()) << c.name;
    EXPECT_EQ(document->phase(), DocumentPhase::indexed()) << c.name;
    EXPECT_TRUE(logged(c.log)) << c.name;
    EXPECT_EQ(document->banner() ? std::optional(document->banner()->kind) : std::nullopt, c.banner) << c.name;
    const auto failed = last("draft_read_failed");
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->properties.at("code"), TelemetryValue("io")) << c.name;
  }
}

TEST_F(DocumentRead, AFileThatCannotBeMappedFailsTheReadAndKeepsThePreviousTable) {
  const fs::path path = folder.write("data.csv", "a,b\n1,2\n");
  auto document = open(path);
  load(*document);
  {
    FaultInjector faults;
    faults.fail(Call::mmap, ENOMEM, 1, -1);
    Task<void> loading = document->load();
    runtime.runMain();  // the start step gives no read: the load ends there
    EXPECT_TRUE(loading.isReady());
  }
  runtime.settle();
  ASSERT_EQ(document->phase().kind(), DocumentPhase::Case::failed);
  EXPECT_EQ(document->table().cell(0, 1), "2");
  EXPECT_EQ(last("file_open_failed")->properties.at("code"), TelemetryValue("io"));
  EXPECT_EQ(count("file_indexed"), 1);
}

// An untitled sheet keeps its saved view in its draft folder. What stands
// there is read only when it is a regular file: a pipe would never end the read.
TEST_F(DocumentRead, AnUntitledSheetsViewFileThatIsNoFileIsPassedOver) {
  Draft draft = store.createUntitled(std::vector<uint8_t>{'a', ',', 'b', '\n'}, std::nullopt);
  ASSERT_EQ(::mkfifo((draft.folder / "view.json").c_str(), 0600), 0);
  auto document = DocumentModel::make(
      draft, DocumentServices{store, telemetry, scheduler, [] { return Date{}; },
                              GridMetrics{7, 16}, views, icu::Locale("en_US"), runtime.runtime()});
  load(*document);
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_EQ(document->draft(), std::optional<Draft>(draft));
  EXPECT_FALSE(document->banner());
}

// An I/O pool whose jobs the test runs in any order, each known by its
// start order (0 the first job started).
class PickingPool final : public Executor {
 public:
  void enqueue(std::function<void()> job) override { jobs_.emplace(next_++, std::move(job)); }
  int concurrency() const override { return 2; }
  int started() const { return next_; }
  // Runs the jobs started from the `first`th on, those they start too; how many ran.
  size_t runFrom(int first) {
    size_t ran = 0;
    for (auto it = jobs_.lower_bound(first); it != jobs_.end(); it = jobs_.lower_bound(first)) {
      std::function<void()> job = std::move(it->second);
      jobs_.erase(it);
      job();
      ++ran;
    }
    return ran;
  }

 private:
  std::map<int, std::function<void()>> jobs_;
  int next_ = 0;
};

// A file with no draft: the read lands as soon as the index and the lookup
// are in, while the fingerprint (the read's first I/O job) has not run.
class ReadWithoutDraft : public DocumentRead {
 protected:
  PickingPool io;

  std::shared_ptr<DocumentModel> landed(const fs::path& path) {
    auto document = DocumentModel::make(
        path, OpenSource::finder,
        DocumentServices{store, telemetry, scheduler, [] { return Date{800'000'000}; }, GridMetrics{7, 16},
                         views, icu::Locale("en_US"), Runtime(runtime.main, runtime.compute, io)},
        std::nullopt);
    const int fingerprint = io.started();
    Task<void> loading = document->load();
    while (runtime.main.drain() + runtime.compute.runAll() + io.runFrom(fingerprint + 1) > 0) {
    }
    EXPECT_TRUE(loading.isReady());
    EXPECT_EQ(document->phase(), DocumentPhase::indexed());
    return document;
  }
  // The fingerprint's job, then everything it and the main actor start.
  void readTheFingerprint() {
    io.runFrom(0);
    runtime.settle();
  }
};

TEST_F(ReadWithoutDraft, TheFingerprintLandsAfterTheTableAndTheFirstEditFindsItThere) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  auto document = landed(path);
  EXPECT_EQ(document->table().cell(0, 0), "ann");
  EXPECT_EQ(count("file_indexed"), 1);
  readTheFingerprint();
  int reads = 0;
  {
    testing::FaultInjector calls;
    ASSERT_TRUE(document->commitEdit(0, 0, "amy"));
    reads = calls.count(Call::pread);
  }
  EXPECT_EQ(reads, 0);  // the edit hashed nothing: the fingerprint was in
  ASSERT_TRUE(document->draft());
  EXPECT_EQ(document->draft()->info.fingerprint, Fingerprint::of(path.string()));
  EXPECT_EQ(count("draft_read_failed"), 0);
}

// The first edit comes before the fingerprint's job ran: the edit reads it
// (a read that failed is reported as the load would have), and the job,
// running late, reads nothing more and changes nothing.
TEST_F(ReadWithoutDraft, AnEditBeforeTheFingerprintReadsItAndTheLateJobChangesNothing) {
  struct Case {
    const char* name;  // of the file too: each case's edit makes a draft of its file
    bool replaced;     // the file is replaced after it was mapped
  };
  for (const Case& c : std::array<Case, 2>{{{"same.csv", false}, {"replaced.csv", true}}}) {
    Log::clear();
    telemetry = std::make_shared<RecordingTelemetry>();
    const fs::path path = folder.write(c.name, "name,age\nann,3\n");
    auto document = landed(path);
    if (c.replaced) {
      folder.write("next.csv", "name,age\nzed,9\n");
      fs::rename(folder / "next.csv", path);
    }
    ASSERT_TRUE(document->commitEdit(0, 0, "amy")) << c.name;
    ASSERT_TRUE(document->draft()) << c.name;
    // Either way the draft records the file as it is now: a fingerprint that
    // could not be read is taken again by the edit, as before.
    EXPECT_EQ(document->draft()->info.fingerprint, Fingerprint::of(path.string())) << c.name;
    EXPECT_EQ(logged("DocumentModel the fingerprint read: io(\"the file changed while it was read\""), c.replaced)
        << c.name;
    EXPECT_EQ(count("draft_read_failed"), c.replaced ? 1 : 0) << c.name;
    const Draft made = *document->draft();
    int reads = 0;
    {
      testing::FaultInjector calls;
      io.runFrom(0);
      reads = calls.count(Call::pread);
    }
    EXPECT_EQ(reads, 0) << c.name;
    runtime.settle();
    EXPECT_EQ(document->draft(), std::optional<Draft>(made)) << c.name;
    EXPECT_EQ(count("draft_read_failed"), c.replaced ? 1 : 0) << c.name;
  }
}

// Closed or dropped, the document's fingerprint still being read is
// cancelled: its job reads nothing and nothing is reported.
TEST_F(ReadWithoutDraft, ClosingOrDroppingTheDocumentCancelsItsFingerprint) {
  const fs::path path = folder.write("data.csv", "name,age\nann,3\n");
  for (const bool close : {true, false}) {
    Log::clear();
    telemetry = std::make_shared<RecordingTelemetry>();
    auto document = landed(path);
    if (close) {
      document->close();
    } else {
      document.reset();
    }
    int reads = 0;
    {
      testing::FaultInjector calls;
      io.runFrom(0);
      reads = calls.count(Call::pread);
    }
    runtime.settle();
    EXPECT_EQ(reads, 0) << close;
    EXPECT_FALSE(logged("fingerprint")) << close;
    EXPECT_EQ(count("draft_read_failed"), 0) << close;
  }
}

// The same road on real threads: the reads, the index and the replay run on
// pools while this thread is the main one.
TEST(DocumentReadOnThreads, TwoLoadsWithADraftLandTheSecond) {
  TemporaryFolder folder;
  std::string text = "name,age\n";
  for (int i = 0; i < 20'000; ++i) text += "n" + std::to_string(i) + "," + std::to_string(i) + "\n";
  const fs::path path = folder.write("data.csv", text);
  DraftStore store(folder / "Drafts");
  Draft draft = store.create(path, Fingerprint::of(path.string()), bookmarkData(path), [](const AppError&) {});
  for (int i = 0; i < 50; ++i) Journal(draft).append(Edit::operation(Operation::setCell(i * 100, 0, "e")));

  MainActor main;
  main.bindToCurrentThread();
  ThreadPool compute(4);
  ThreadPool io(2);
  auto telemetry = std::make_shared<RecordingTelemetry>();
  auto document =
      DocumentModel::make(path, OpenSource::finder,
                          DocumentServices{store, telemetry, std::make_shared<ManualScheduler>(),
                                           [] { return Date{}; }, GridMetrics{7, 16}, nullptr,
                                           icu::Locale("en_US"), Runtime(main, compute, io)},
                          std::nullopt);
  Task<void> first = document->load();
  Task<void> second = document->load();
  ASSERT_TRUE(main.runUntil([&] { return first.isReady() && second.isReady(); }, 60));
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_EQ(document->table().rowCount(), 20'000);
  ASSERT_TRUE(document->banner());
  EXPECT_EQ(document->banner()->kind, Banner::Case::draftRestored);
  EXPECT_EQ(document->overlay().value(4900, 0), "e");
  int indexed = 0;
  for (const auto& event : telemetry->events()) indexed += event.name == "file_indexed";
  EXPECT_EQ(indexed, 1);
}

}  // namespace
}  // namespace tsr
