/*
 * Drives the launch-time update check from a canned reply to its visible effects: the outcome, the
 * prompt and the telemetry events. A fake fetcher takes the network's place, and Fixture joins it
 * to in-memory defaults, a telemetry recorder and a list of opened addresses. The reply has to be
 * set before a check starts, since the fetcher copies it when called. Two tests hold the answer
 * back, one with a gate and one with a hand-run I/O lane, so that two callers wait on the same
 * check.
 */
#include "core/update/update_checker.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

using Event = RecordingTelemetry::Event;

// Answers every fetch with the reply it holds, or throws; can hold the
// answer back until released, to overlap two checks.
class FakeFetcher final : public UpdateFetcher {
 public:
  // Left empty, the fetch throws UpdateFetchError, which the checker reports with the cause
  // "network".
  std::optional<UpdateFetchReply> reply;
  std::atomic<int> calls{0};
  // Starts open, so a plain test needs no release. It is shared with the background job, which can
  // then poll it without reaching back into the fetcher.
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(true);
  std::string lastURL;
  // A test on a manual runtime points this at that runtime's I/O lane; otherwise the answer would
  // run on the pool, outside the test's control.
  Executor* lane = &ThreadPool::shared();
  CancelToken caller;  // the token current where the fetch was asked for

  Task<UpdateFetchReply> fetch(const std::string& url) override {
    ++calls;
    lastURL = url;
    caller = currentCancel();
    // The job captures copies of the reply and the gate instead of this, so it neither races with
    // the test's fields nor depends on the fetcher's lifetime.
    auto answer = reply;
    auto gate = release;
    return detached([answer, gate]() -> UpdateFetchReply {
      while (!gate->load()) std::this_thread::yield();
      if (!answer) throw UpdateFetchError();
      return *answer;
    }, *lane);
  }
};

// The version is spliced in as it stands, so it must not need JSON escaping. The address uses
// makerHost(), the same host the default manifest address is on.
std::string manifestBody(int64_t build, const std::string& version = "2.0") {
  return R"({"version":")" + version + R"(","build":)" + std::to_string(build) +
         R"(,"url":"https://)" + makerHost() +
         R"(/d/T.dmg","sha256":"aa","minimumSystemVersion":"15","published":"p"})";
}

UpdateFetchReply ok(const std::string& text) { return {200, {text.begin(), text.end()}}; }

struct Fixture {
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::vector<std::string> opened;
  int changes = 0;

  std::optional<Runtime> runtime;  // the process's when unset

  // Both callbacks capture this, so the fixture has to stay in place for as long as the checker
  // can call them. The build is passed as text, which lets a test supply one that is not a number.
  std::shared_ptr<UpdateChecker> make(std::string build = "120",
                                      BuildChannel channel = BuildChannel::direct) {
    auto checker = std::make_shared<UpdateChecker>(
        BuildInfo("1.0", std::move(build), std::nullopt, std::nullopt, channel), fetcher, defaults,
        telemetry, [this](const std::string& url) { opened.push_back(url); },
        UpdateChecker::manifestURL(), runtime.value_or(Runtime::shared()));
    checker->onChange = [this] { ++changes; };
    return checker;
  }
};

TEST(UpdateCheckerTest, OutcomesAndTheCheckEvent) {
  struct Case {
    std::optional<UpdateFetchReply> reply;
    std::string ownBuild;
    UpdateCheckOutcome::Kind kind;
    TelemetryProperties event;
  };
  // An own build of "abc" cannot be compared, so even remote build 1 counts as newer. 304 fails
  // just as 500 does. The build is reported when it could be read before the failure: {"build":7}
  // lacks the other fields and yields missing_field with remote_build 7, while the string "42"
  // yields bad_json without a number.
  const Case cases[] = {
      {ok(manifestBody(121)), "120", UpdateCheckOutcome::Kind::available,
       {{"result", "available"}, {"remote_build", 121}}},
      {ok(manifestBody(120)), "120", UpdateCheckOutcome::Kind::none,
       {{"result", "none"}, {"remote_build", 120}}},
      {ok(manifestBody(1)), "abc", UpdateCheckOutcome::Kind::available,
       {{"result", "available"}, {"remote_build", 1}}},
      {std::nullopt, "120", UpdateCheckOutcome::Kind::failed,
       {{"result", "failed"}, {"cause", "network"}}},
      {UpdateFetchReply{304, {}}, "120", UpdateCheckOutcome::Kind::failed,
       {{"result", "failed"}, {"cause", "http_status"}}},
      {UpdateFetchReply{500, {}}, "120", UpdateCheckOutcome::Kind::failed,
       {{"result", "failed"}, {"cause", "http_status"}}},
      {ok(R"({"build":"42"})"), "120", UpdateCheckOutcome::Kind::failed,
       {{"result", "failed"}, {"cause", "bad_json"}}},
      {ok(R"({"build":7})"), "120", UpdateCheckOutcome::Kind::failed,
       {{"result", "failed"}, {"cause", "missing_field"}, {"remote_build", 7}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.fetcher->reply = c.reply;
    auto checker = f.make(c.ownBuild);
    UpdateCheckOutcome outcome = blockOn(checker->checkAtLaunch());
    EXPECT_EQ(outcome.kind(), c.kind);
    auto events = f.telemetry->events();
    ASSERT_FALSE(events.empty());
    // Only the first event is compared, because a prompt that is shown adds a second one after it.
    EXPECT_EQ(events[0], (Event{"update_check", c.event}));
    EXPECT_EQ(f.fetcher->lastURL, "https://" + makerHost() + "/apps/tsr/version.json");
    EXPECT_EQ(checker->prompt().has_value(), c.kind == UpdateCheckOutcome::Kind::available);
  }
}

TEST(UpdateCheckerTest, StoreChannelsNeverFetch) {
  for (auto channel : {BuildChannel::appstore, BuildChannel::testflight}) {
    Fixture f;
    // Build 999 is far above the own build 1, so a skipped outcome can only come from the channel.
    f.fetcher->reply = ok(manifestBody(999));
    auto checker = f.make("1", channel);
    EXPECT_EQ(blockOn(checker->checkAtLaunch()), UpdateCheckOutcome::skipped());
    EXPECT_EQ(f.fetcher->calls, 0);
    EXPECT_TRUE(f.telemetry->events().empty());
  }
}

TEST(UpdateCheckerTest, OverlappingAndLaterChecksShareOneFetch) {
  Fixture f;
  f.fetcher->reply = ok(manifestBody(121));
  // The gate is closed before the first check so that its fetch cannot finish before the second
  // caller has joined.
  f.fetcher->release->store(false);
  auto checker = f.make();
  Task<UpdateCheckOutcome> first = checker->checkAtLaunch();
  Task<UpdateCheckOutcome> second = checker->checkAtLaunch();
  // Running the main actor until a fetch is counted proves that the check is really in flight
  // before the gate opens.
  MainActor::shared().runUntil([&] { return f.fetcher->calls > 0; }, 10);
  f.fetcher->release->store(true);
  EXPECT_EQ(blockOn(first), blockOn(second));
  // A check asked for after the first has finished gets the stored outcome, and the call count
  // below stays at 1.
  EXPECT_EQ(blockOn(checker->checkAtLaunch()), blockOn(first));
  EXPECT_EQ(f.fetcher->calls, 1);
  auto events = f.telemetry->events();
  // Events are counted by name because the prompt for build 121 records one of its own.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) { return e.name == "update_check"; }),
            1);
}

// The shared check belongs to the checker: the first caller's cancellation
// must not cut it short for the others (it once inherited that caller's token).
TEST(UpdateCheckerTest, ACancelledFirstCallerDoesNotStopTheSharedCheck) {
  tsr::testing::ManualRuntime rt;
  Fixture f;
  f.runtime = rt.runtime();
  f.fetcher->reply = ok(manifestBody(121));
  f.fetcher->lane = &rt.io;
  auto checker = f.make();
  Task<UpdateCheckOutcome> first, second;
  // Both checks start from within the manual main lane, so they overlap without depending on
  // thread timing.
  rt.main.enqueue([&] {
    first = checker->checkAtLaunch();
    second = checker->checkAtLaunch();
  });
  rt.runMain();
  EXPECT_EQ(rt.io.pending(), 1u);
  first.cancel();
  // The fetch saw the token current at its start. Had that been the first caller's, this cancel
  // would show here and the second caller would lose its answer.
  EXPECT_FALSE(f.fetcher->caller.isCancelled());
  rt.settle();
  ASSERT_TRUE(second.isReady());
  EXPECT_EQ(second.result().kind(), UpdateCheckOutcome::Kind::available);
  EXPECT_TRUE(checker->prompt().has_value());
  EXPECT_EQ(f.fetcher->calls, 1);
}

TEST(UpdateCheckerTest, DismissedBuildSuppressesThePromptUntilANewerOne) {
  // Stored builds 121 and 122 both cover the offered 121 and hide the prompt; 120 is older, so it
  // shows. The outcome is available in each case, as a dismissal affects the prompt and not the
  // check.
  for (int64_t stored : {121, 122, 120}) {
    Fixture f;
    f.fetcher->reply = ok(manifestBody(121));
    f.defaults->set(UpdateChecker::dismissedBuildKey, stored);
    auto checker = f.make();
    EXPECT_EQ(blockOn(checker->checkAtLaunch()).kind(), UpdateCheckOutcome::Kind::available);
    bool shown = stored < 121;
    EXPECT_EQ(checker->prompt().has_value(), shown) << stored;
    EXPECT_EQ(f.telemetry->events().size(), shown ? 2u : 1u);
  }
  Fixture f;
  f.fetcher->reply = ok(manifestBody(121));
  // A value of the wrong type counts as no dismissal, even though its text matches the offered
  // build.
  f.defaults->set(UpdateChecker::dismissedBuildKey, std::string("121"));  // not an integer
  auto checker = f.make();
  (void)blockOn(checker->checkAtLaunch());
  EXPECT_TRUE(checker->prompt().has_value());
}

TEST(UpdateCheckerTest, DownloadAndDismiss) {
  Fixture f;
  f.fetcher->reply = ok(manifestBody(121, "2.1"));
  auto checker = f.make();
  checker->download();  // no prompt yet: nothing
  checker->dismiss();
  EXPECT_TRUE(f.telemetry->events().empty());
  (void)blockOn(checker->checkAtLaunch());
  ASSERT_TRUE(checker->prompt().has_value());
  EXPECT_EQ(checker->prompt()->title(), "Update available: Tessarine 2.1");
  EXPECT_EQ(f.changes, 1);
  checker->download();
  EXPECT_EQ(f.opened, (std::vector<std::string>{"https://" + makerHost() + "/d/T.dmg"}));
  EXPECT_FALSE(checker->prompt().has_value());
  EXPECT_EQ(f.changes, 2);
  EXPECT_EQ(f.telemetry->events().back(), (Event{"update_download_tap", {{"version", "2.1"}}}));
  // Choosing to download clears the prompt without recording a dismissal, so the same build can be
  // offered again at a later launch.
  EXPECT_FALSE(f.defaults->integer(UpdateChecker::dismissedBuildKey).has_value());

  Fixture g;
  g.fetcher->reply = ok(manifestBody(121, "2.1"));
  auto other = g.make();
  (void)blockOn(other->checkAtLaunch());
  other->dismiss();
  EXPECT_EQ(g.defaults->integer(UpdateChecker::dismissedBuildKey), 121);
  EXPECT_EQ(g.telemetry->events().back(), (Event{"update_prompt_dismiss", {{"version", "2.1"}}}));
  EXPECT_FALSE(other->prompt().has_value());
}

}  // namespace
}  // namespace tsr
