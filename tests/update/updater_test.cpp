/*
 * Takes the updater from an available notice through download, digest check and staging to the
 * swap, which happens on relaunch or at quit. Fixture joins a canned transport, a recording
 * installer, in-memory defaults and telemetry, and logs the notice's state at each change so that
 * the order can be compared. A successful update leaves two defaults keys behind, which
 * reportInstalled reads in the next version to report the result. A manual runtime lets one test
 * drop the updater between background steps.
 */
#include "core/update/updater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/foundation/hex_digest.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "support/fault_injection.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using Event = RecordingTelemetry::Event;
using tsr::testing::TemporaryFolder;

// Serves one canned answer: a status, a length, a body in blocks, and how the
// transfer ends.
class FakeTransport final : public HttpTransport {
 public:
  long status = 200;
  // The default of -1 stands for a reply without a length.
  int64_t length = -1;
  std::vector<std::string> blocks;
  // Returned only when the head and every block were accepted; a callback that declines ends the
  // transfer as stopped instead.
  Result ending = Result::completed;
  std::string lastURL;

  Result get(const std::string& url, double, const std::function<bool(const Head&)>& onHead,
             const std::function<bool(std::span<const uint8_t>)>& onData) override {
    lastURL = url;
    // The head goes first, so a status the updater does not want ends the transfer before any
    // block is delivered.
    if (!onHead(Head{status, length})) return Result::stopped;
    for (const auto& b : blocks) {
      if (!onData({reinterpret_cast<const uint8_t*>(b.data()), b.size()})) return Result::stopped;
    }
    return ending;
  }
  Task<std::optional<HttpReply>> send(HttpRequest) override { co_return std::nullopt; }
};

// Writes each call down as a line of text and answers from preset fields, where an empty refusal
// means consent. The lock guards the lists while the methods run on a background lane; the tests
// read them without it, after the work has finished.
class FakeInstaller final : public UpdateInstalling {
 public:
  std::optional<BuildRefusal> writable;
  InstallOutcome outcome = InstallOutcome::success("/apps/.Tessarine.app.STAGED");
  std::optional<BuildRefusal> swapped;
  std::vector<std::string> calls;
  std::vector<std::string> dmgContents;
  std::mutex lock;

  std::optional<BuildRefusal> checkWritable(const std::string& app) override {
    std::lock_guard g(lock);
    calls.push_back("checkWritable " + app);
    return writable;
  }
  InstallOutcome install(const std::string& dmg, const std::string& app, int64_t own) override {
    std::lock_guard g(lock);
    calls.push_back("install " + app + " " + std::to_string(own));
    // The contents are read during the call, because the updater removes the image after staging
    // and a later look would find no file.
    dmgContents.push_back(tsr::testing::readFile(dmg));
    return outcome;
  }
  std::optional<BuildRefusal> swap(const std::string& staged, const std::string& app) override {
    std::lock_guard g(lock);
    calls.push_back("swap " + staged + " " + app);
    return swapped;
  }
};

std::string sha256Of(const std::string& text) {
  return hexDigest(Sha256::of({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

struct Fixture {
  TemporaryFolder downloads;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::vector<std::string> opened, relaunched;
  std::vector<std::string> states;
  std::string image = "IMAGE BYTES";

  std::optional<Runtime> runtime;  // the process's when unset

  // An empty digest means that of the current image. For a mismatch, a test takes the digest
  // first, changes the image and then passes the old digest in. The image is sent in two blocks
  // split after 5 bytes, so it must be at least 5 bytes long.
  std::shared_ptr<Updater> make(std::string sha = "") {
    UpdateManifest manifest{"2.0", 121, "https://" + makerHost() + "/d/T.dmg",
                            sha.empty() ? sha256Of(image) : sha, "15", "p"};
    transport->blocks = {image.substr(0, 5), image.substr(5)};
    auto updater = std::make_shared<Updater>(
        manifest, "1.0", 120, "/apps/Tessarine.app", downloads.path().string(), installer,
        transport, defaults, telemetry, [this](const std::string& u) { opened.push_back(u); },
        [this](const std::string& u) { relaunched.push_back(u); }, runtime.value_or(Runtime::shared()));
    // The callback holds a raw pointer on purpose: a shared one, stored inside the updater itself,
    // would be a cycle, and dropping the updater would never destroy it.
    updater->onChange = [this, raw = updater.get()] {
      states.push_back(raw->notice() ? raw->notice()->state() : "none");
    };
    return updater;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : telemetry->events()) names.push_back(e.name);
    return names;
  }
};

TEST(UpdaterTest, UpdateDownloadsChecksInstallsAndRelaunches) {
  Fixture f;
  f.transport->length = static_cast<int64_t>(f.image.size());
  std::string upper = sha256Of(f.image);
  // The digest is given in upper case to show that the comparison ignores case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto updater = f.make(upper);
  blockOn(updater->update());
  ASSERT_TRUE(updater->notice().has_value());
  EXPECT_EQ(updater->notice()->kind(), UpdateNotice::Kind::ready);
  // There are three downloading entries because the notice changes once at the start and once for
  // each of the two blocks.
  EXPECT_EQ(f.states, (std::vector<std::string>{"downloading", "downloading", "downloading",
                                                "checking", "installing", "ready"}));
  EXPECT_EQ(f.installer->dmgContents, (std::vector<std::string>{f.image}));
  EXPECT_TRUE(f.downloads.names().empty());  // the image is removed after staging
  // The version being replaced and the start time are kept in the defaults, since the process that
  // reports the finished update is a new one.
  EXPECT_EQ(f.defaults->string(Updater::fromKey), "1.0");
  EXPECT_TRUE(f.defaults->date(Updater::startedKey).has_value());
  EXPECT_EQ(f.transport->lastURL, "https://" + makerHost() + "/d/T.dmg");

  blockOn(updater->update());  // not from ready: nothing
  blockOn(updater->relaunch());
  EXPECT_EQ(f.relaunched, (std::vector<std::string>{"/apps/Tessarine.app"}));
  // The swap is the last installer call, and it moves the path that install returned onto the
  // app's own path.
  EXPECT_EQ(f.installer->calls.back(), "swap /apps/.Tessarine.app.STAGED /apps/Tessarine.app");
  EXPECT_EQ(f.eventNames(),
            (std::vector<std::string>{"update_install_tap", "update_relaunch_tap"}));
  // The first relaunch used up the staged copy, so the second does nothing and the relaunch list
  // stays at one entry.
  blockOn(updater->relaunch());  // nothing staged any more
  EXPECT_EQ(f.relaunched.size(), 1u);
}

TEST(UpdaterTest, ProgressTotalsFollowTheBytesWhenNoLengthIsGiven) {
  Fixture f;
  auto updater = f.make();
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Replaces the fixture's callback, so states stays empty in this test.
  updater->onChange = [&, raw = updater.get()] {
    if (raw->notice() && raw->notice()->kind() == UpdateNotice::Kind::downloading) {
      progress.emplace_back(raw->notice()->received(), raw->notice()->total());
    }
  };
  blockOn(updater->update());
  // With no length known, the total is raised to the bytes received so far: 0, then 5 after the
  // first block, then 11 after the remaining 6.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {5, 5}, {11, 11}}));
}

TEST(UpdaterTest, EveryRefusalEndsFailedWithNoImageLeft) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setUp;
    std::string cause;
    // A system call that fails every time during the update, if any.
    std::optional<std::pair<tsr::testing::Call, int>> fault = std::nullopt;
  };
  // The cases follow the order of the steps: folder, status, transfer, digest, disk and installer.
  // An image file that cannot be created or written is reported as network, the same cause as a
  // broken transfer.
  const Case cases[] = {
      {"not writable", [](Fixture& f) { f.installer->writable = BuildRefusal::notWritable; },
       "not_writable"},
      {"404", [](Fixture& f) { f.transport->status = 404; }, "http_status"},
      {"206", [](Fixture& f) { f.transport->status = 206; }, "http_status"},
      {"broken transfer", [](Fixture& f) { f.transport->ending = HttpTransport::Result::failed; },
       "network"},
      {"wrong digest", [](Fixture& f) { f.image = "OTHER BYTES"; }, "bad_hash"},
      {"image not created", [](Fixture&) {}, "network", std::pair{tsr::testing::Call::open, EACCES}},
      {"image not written", [](Fixture&) {}, "network", std::pair{tsr::testing::Call::write, ENOSPC}},
      {"install refused",
       [](Fixture& f) { f.installer->outcome = InstallOutcome::refused(BuildRefusal::notNewer); },
       "not_newer"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Taken before setUp runs, so the wrong digest case can swap the image and keep the old
    // digest.
    std::string expectedSha = sha256Of(f.image);
    c.setUp(f);
    auto updater = f.make(expectedSha);
    std::optional<tsr::testing::FaultInjector> faults;
    // The faults are switched on only after the fixture is built and off again before the checks,
    // so that they strike the update and not the test's own file access.
    if (c.fault) faults.emplace().fail(c.fault->first, c.fault->second, 1, -1);
    blockOn(updater->update());
    faults.reset();
    ASSERT_TRUE(updater->notice().has_value()) << c.name;
    EXPECT_EQ(updater->notice()->kind(), UpdateNotice::Kind::failed) << c.name;
    EXPECT_EQ(f.telemetry->events().back(), (Event{"update_failed", {{"cause", c.cause}}})) << c.name;
    EXPECT_TRUE(f.downloads.names().empty()) << c.name;
    // The keys must be absent after a refusal, or a later launch could report an update that never
    // took place.
    EXPECT_FALSE(f.defaults->object(Updater::fromKey).has_value()) << c.name;
    EXPECT_FALSE(f.defaults->object(Updater::startedKey).has_value()) << c.name;
  }
}

TEST(UpdaterTest, GuardsDismissAndDownloadInstead) {
  Fixture f;
  f.installer->writable = BuildRefusal::notWritable;
  auto updater = f.make();
  // The notice is still available at this point, so nothing is opened.
  updater->downloadInstead();  // only from failed
  EXPECT_TRUE(f.opened.empty());
  blockOn(updater->update());
  ASSERT_EQ(updater->notice()->kind(), UpdateNotice::Kind::failed);
  updater->downloadInstead();
  EXPECT_EQ(f.opened, (std::vector<std::string>{"https://" + makerHost() + "/d/T.dmg"}));
  // Opening the download page also clears the notice, and from then on update and dismiss do
  // nothing and record no event.
  EXPECT_FALSE(updater->notice().has_value());
  size_t events = f.telemetry->events().size();
  blockOn(updater->update());  // empty notice: nothing
  updater->dismiss();
  EXPECT_EQ(f.telemetry->events().size(), events);

  Fixture g;
  auto available = g.make();
  available->dismiss();
  // Dismissing the offer stores the build so that it is not offered again.
  EXPECT_EQ(g.defaults->integer("update.dismissedBuild"), 121);
  EXPECT_EQ(g.telemetry->events().back(),
            (Event{"update_prompt_dismiss", {{"version", "2.0"}, {"state", "available"}}}));

  Fixture h;
  auto ready = h.make();
  blockOn(ready->update());
  ready->dismiss();
  // Dismissing a ready notice stores nothing, because that build is already staged and can still
  // be swapped in at quit.
  EXPECT_FALSE(h.defaults->object("update.dismissedBuild").has_value());
}

TEST(UpdaterTest, FinishAtQuitSwapsWhateverTheNoticeAndReportsARefusal) {
  Fixture f;
  auto updater = f.make();
  // Without a staged copy the installer is not called at all.
  blockOn(updater->finishAtQuit());  // nothing staged
  EXPECT_TRUE(f.installer->calls.empty());
  blockOn(updater->update());
  updater->dismiss();  // the notice is now empty; the staged copy stays
  f.installer->swapped = BuildRefusal::installFailed;
  // The count is taken after the dismissal, so that any further notice change would show.
  int changes = static_cast<int>(f.states.size());
  blockOn(updater->finishAtQuit());
  EXPECT_EQ(f.installer->calls.back(), "swap /apps/.Tessarine.app.STAGED /apps/Tessarine.app");
  EXPECT_EQ(f.telemetry->events().back(), (Event{"update_failed", {{"cause", "install_failed"}}}));
  // A refusal at quit is reported through telemetry alone; the notice does not change.
  EXPECT_EQ(static_cast<int>(f.states.size()), changes);
}

// On a manual runtime each background step runs only when the test says so,
// so the updater can be dropped between two of them: what comes back after
// finds nothing to apply, and no later step starts.
TEST(UpdaterTest, AnUpdaterDroppedBetweenStepsStopsThere) {
  // Each value names the I/O step that is queued but has not run when the updater is dropped.
  enum class Drop { whileCheckingFolder, whileDownloading, whileInstalling };
  for (Drop drop : {Drop::whileCheckingFolder, Drop::whileDownloading, Drop::whileInstalling}) {
    tsr::testing::ManualRuntime rt;
    Fixture f;
    f.runtime = rt.runtime();
    auto updater = f.make();
    Task<void> running;
    rt.main.enqueue([&] { running = updater->update(); });
    rt.runMain();
    // The number of I/O steps to finish before the drop: none leaves the folder check waiting, one
    // leaves the download and two leave the install.
    const int steps = drop == Drop::whileCheckingFolder ? 0 : drop == Drop::whileDownloading ? 1 : 2;
    for (int i = 0; i < steps; ++i) {
      // runOne does the background work and runMain lets the updater take in the result and queue
      // its next step, so the two have to alternate.
      ASSERT_TRUE(rt.io.runOne());
      rt.runMain();
    }
    ASSERT_EQ(rt.io.pending(), 1u);  // the next step waits on the I/O lane
    const size_t changes = f.states.size();
    // This is the last reference the test holds. The job already queued must not depend on the
    // updater being alive.
    updater.reset();
    rt.settle();
    // The caller's task has to complete even though the updater is gone, or whoever awaits it
    // would hang.
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(f.states.size(), changes);
    const size_t installs = std::count_if(f.installer->calls.begin(), f.installer->calls.end(),
                                          [](const std::string& c) { return c.rfind("install ", 0) == 0; });
    // A queued step still runs during settle, so the install count is 1 when the drop came while
    // the install was waiting. In the other two cases the install was never queued.
    EXPECT_EQ(installs, drop == Drop::whileInstalling ? 1u : 0u);
    EXPECT_TRUE(f.downloads.names().empty());  // a downloaded image never stays behind
  }
}

TEST(UpdaterTest, ReportInstalled) {
  BuildInfo build("2.0", "121", std::nullopt, std::nullopt, BuildChannel::direct);
  Date now{1000};
  {
    // With neither key stored, this is an ordinary launch and nothing is reported.
    MemoryUserDefaults d;
    RecordingTelemetry t;
    Updater::reportInstalled(build, d, t, now);
    EXPECT_TRUE(t.events().empty());
  }
  {
    MemoryUserDefaults d;
    RecordingTelemetry t;
    // The stored version equals the running one, 2.0, so there is no update to report. Both keys
    // are cleared all the same, so that the stale start time cannot be counted at a later launch.
    d.set(Updater::fromKey, std::string("2.0"));  // the update did not take
    d.set(Updater::startedKey, Date{900});
    Updater::reportInstalled(build, d, t, now);
    EXPECT_TRUE(t.events().empty());
    EXPECT_FALSE(d.object(Updater::fromKey) || d.object(Updater::startedKey));
  }
  // From 899.7 to 1000 is 100.3 seconds, reported as the whole number 100. A start time of 2000
  // lies after now, as when the clock was set back, and gives 0 instead of -1000.
  for (auto [started, seconds] : {std::pair{Date{899.7}, int64_t{100}}, {Date{2000}, int64_t{0}}}) {
    MemoryUserDefaults d;
    RecordingTelemetry t;
    d.set(Updater::fromKey, std::string("1.0"));
    d.set(Updater::startedKey, started);
    Updater::reportInstalled(build, d, t, now);
    EXPECT_EQ(t.events(), (std::vector<Event>{{"update_installed",
                                               {{"from", "1.0"}, {"to", "2.0"}, {"seconds", seconds}}}}));
  }
}

TEST(UpdateNoticeTest, TextsAndProgress) {
  // A megabyte is 1048576 bytes here, so 5242880 reads as 5.0. The received part is capped at the
  // total: 3145728 of 2097152 reads "2.0 of 2.0" and not 3.0.
  EXPECT_EQ(UpdateNotice::byteText(5242880, 10485760), "5.0 of 10.0 MB");
  EXPECT_EQ(UpdateNotice::byteText(5, 0), "0.0 of 0.0 MB");
  EXPECT_EQ(UpdateNotice::byteText(3145728, 2097152), "2.0 of 2.0 MB");
  // A total of zero gives 0.0 without dividing by it, and 9 of 3 is capped at 1.0, so the fraction
  // stays between 0 and 1.
  EXPECT_EQ(UpdateNotice::downloading("2.0", 0, 0).progress(), 0.0);
  EXPECT_EQ(UpdateNotice::downloading("2.0", 9, 3).progress(), 1.0);
  auto d = UpdateNotice::downloading("2.0", 1048576, 2097152);
  EXPECT_EQ(d.text(), "Downloading 2.0\u2026 1.0 of 2.0 MB");
  EXPECT_EQ(d.progress(), 0.5);
  EXPECT_FALSE(d.closable());
  auto failed = UpdateNotice::failed("2.0");
  EXPECT_EQ(failed.text(), "Update failed");
  EXPECT_EQ(failed.action(), "Download instead");
  EXPECT_EQ(failed.menuTitle(), "Update to 2.0\u2026");
  EXPECT_EQ(failed.mark(), UpdateNotice::Mark::warning);
  auto ready = UpdateNotice::ready("2.0");
  EXPECT_EQ(ready.text(), "2.0 is ready");
  EXPECT_EQ(ready.menuTitle(), "Relaunch to finish updating");
  EXPECT_EQ(ready.mark(), UpdateNotice::Mark::tick);
  EXPECT_EQ(UpdateNotice::checking("2.0").progress(), 1.0);
  EXPECT_EQ(UpdateNotice::available("2.0").text(), "Update available: Tessarine 2.0");
}

}  // namespace
}  // namespace tsr
