// The rating prompt's launch counting and the calm-moment waits of the
// prompter and the testimonial ask, on a clock moved by hand.

#include "core/app/review_prompter.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/app/testimonial_ask.h"
#include "core/foundation/recording_telemetry.h"

namespace tsr {
namespace {

// Each case fills a store, runs one launch of version 2.0 and checks both the answer and what was
// written back. The prompt is due from the second counted launch of a version, unless that version
// has already asked.
TEST(RatingPromptTest, LaunchCounting) {
  struct Case {
    const char* name;
    // No value means that the key is absent before the launch, or, in the last case, holds
    // something that is not an integer.
    std::optional<int64_t> count;
    std::optional<std::string> countedVersion;
    std::optional<std::string> askedVersion;
    bool enabled;
    bool due;
    // No value means that the launch must leave both counting keys unwritten.
    std::optional<int64_t> countAfter;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // A count of 1 for version 2.0 becomes 2 and is due, while 7 counted for version 1.9 starts
  // again at 1. Once this version has asked, the count stays at 4. The largest count stays where
  // it is, because adding one would overflow, and it is still due.
  const std::array<Case, 8> cases{{
      {"first launch ever", std::nullopt, std::nullopt, std::nullopt, true, false, 1},
      {"second launch", 1, "2.0", std::nullopt, true, true, 2},
      {"after an update", 7, "1.9", std::nullopt, true, false, 1},
      {"asked for this version", 4, "2.0", "2.0", true, false, 4},
      {"asked for an older one", 4, "2.0", "1.9", true, true, 5},
      {"disabled", std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt},
      {"the largest count", kMax, "2.0", std::nullopt, true, true, kMax},
      {"a count of another type", std::nullopt, "2.0", std::nullopt, true, false, 1},
  }};
  for (const Case& c : cases) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    if (c.count) defaults->set(RatingPrompt::launchesKey, *c.count);
    // The text "3" is not read as a number: parsing it would give 4 after this launch, but the
    // count restarts at 1.
    if (std::string(c.name) == "a count of another type") defaults->set(RatingPrompt::launchesKey, "3");
    if (c.countedVersion) defaults->set(RatingPrompt::launchesVersionKey, *c.countedVersion);
    if (c.askedVersion) defaults->set(RatingPrompt::askedVersionKey, *c.askedVersion);
    RatingPrompt prompt(defaults, "2.0", c.enabled);
    EXPECT_EQ(prompt.launched(), c.due) << c.name;
    if (c.countAfter) {
      EXPECT_EQ(defaults->integer(RatingPrompt::launchesKey), c.countAfter) << c.name;
      EXPECT_EQ(defaults->string(RatingPrompt::launchesVersionKey), "2.0") << c.name;
    } else {
      EXPECT_FALSE(defaults->object(RatingPrompt::launchesKey)) << c.name;
      EXPECT_FALSE(defaults->object(RatingPrompt::launchesVersionKey)) << c.name;
    }
  }
}

TEST(ScreenStateTest, OnlyADocumentWithNothingElseIsClear) {
  EXPECT_TRUE(ScreenState::clear().isClear());
  EXPECT_FALSE(ScreenState{}.isClear());
  // Pointers to members let one loop reach each flag. The flag is flipped rather than set, so the
  // check works whichever value a clear screen gives it.
  for (bool ScreenState::*flag :
       {&ScreenState::documentKey, &ScreenState::fileLoaded, &ScreenState::sheetOpen,
        &ScreenState::cellEditorOpen, &ScreenState::completionListOpen,
        &ScreenState::historyListOpen, &ScreenState::queryBarFocused, &ScreenState::noticeShowing}) {
    ScreenState state = ScreenState::clear();
    state.*flag = !(state.*flag);
    EXPECT_FALSE(state.isClear());
  }
}

// A prompter that is already due, with a hand-moved clock and a screen the tests can alter.
// Changing the screen field does nothing by itself; the prompter learns of it through
// screenChanged or when it asks for the screen again.
struct PrompterFixture : ::testing::Test {
  ManualScheduler clock;
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  ScreenState screen = ScreenState::clear();
  int requests = 0;
  // Declared last and so destroyed first, while the clock, the screen and the counter that its
  // callbacks use still exist.
  std::shared_ptr<ReviewPrompter> prompter;

  void SetUp() override {
    // One launch of this version is already counted, so the launch made below is the second and
    // makes the prompt due.
    defaults->set(RatingPrompt::launchesKey, int64_t{1});
    defaults->set(RatingPrompt::launchesVersionKey, std::string("2.0"));
    // The screen callback returns a copy of the field as it is at that moment, which is how the
    // second look sees a change nobody reported.
    prompter = ReviewPrompter::make(RatingPrompt(defaults, "2.0", true), clock, telemetry,
                                    [this] { return screen; }, [this] { ++requests; });
    prompter->launched();
    ASSERT_TRUE(prompter->isDue());
  }
};

TEST_F(PrompterFixture, ABusyScreenWaitsAndAClearOneFiresAfterTheSettle) {
  screen.cellEditorOpen = true;
  prompter->screenChanged();
  // A busy screen starts no timer at all, so nothing is left to cancel.
  EXPECT_EQ(clock.pendingCount(), 0u);
  screen.cellEditorOpen = false;
  prompter->screenChanged();
  clock.advance(1.0);
  prompter->screenChanged();  // the first wait keeps its start
  EXPECT_EQ(clock.pendingCount(), 1u);
  // Time since the first clear report is now 1.49 seconds, just short of the 1.5 second settle.
  // The next 0.01 completes it; had the second report restarted the wait, the request would come a
  // second later.
  clock.advance(0.49);
  EXPECT_EQ(requests, 0);
  clock.advance(0.01);
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(prompter->isDue());
  // The asked version is stored when the request fires, which stops later launches of the same
  // version from being due.
  EXPECT_EQ(defaults->string(RatingPrompt::askedVersionKey), "2.0");
  EXPECT_EQ(telemetry->events(), (std::vector<RecordingTelemetry::Event>{{"rate_prompt_shown", {}}}));
  // Another clear report after the request starts nothing, since the prompt is no longer due.
  prompter->screenChanged();
  clock.advance(5);
  EXPECT_EQ(requests, 1);
}

TEST_F(PrompterFixture, BusyDuringTheWait) {
  // Reported: the wait is cancelled.
  prompter->screenChanged();
  clock.advance(1);
  screen.queryBarFocused = true;
  prompter->screenChanged();
  // Five seconds is well past the settle, so a timer left running would show up as a request.
  clock.advance(5);
  EXPECT_EQ(requests, 0);
  // Not reported: the second look catches it, and a later clear screen waits anew.
  screen.queryBarFocused = false;
  prompter->screenChanged();
  // Only the field changes here, without a report, so the timer runs to its end and finds the
  // sheet open.
  screen.sheetOpen = true;
  clock.advance(1.5);
  EXPECT_EQ(requests, 0);
  // The failed second look spends the wait but not the prompt: it stays due, and the next clear
  // report can start a new wait.
  EXPECT_TRUE(prompter->isDue());
  EXPECT_FALSE(prompter->isWaiting());
  screen.sheetOpen = false;
  prompter->screenChanged();
  clock.advance(1.5);
  EXPECT_EQ(requests, 1);
}

TEST_F(PrompterFixture, ADroppedPrompterFiresNothing) {
  prompter->screenChanged();
  // The fixture held the prompter, and the pending timer must not keep it alive or act for it once
  // it is gone.
  prompter.reset();
  clock.advance(2);
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(telemetry->events().empty());
}

// Noon in the zone, n days after 1 March 2027, plus the given seconds.
Date localNoon(const icu::TimeZone& zone, int days, double plus = 0) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone it is given, so it gets a clone and the caller keeps
  // its own.
  icu::GregorianCalendar calendar(zone.clone(), status);
  // The calendar is lenient, so a day number past the end of March would roll into April.
  calendar.set(2027, UCAL_MARCH, 1 + days, 12, 0, 0);
  // ICU gives milliseconds, while the date is built from seconds.
  return Date::fromUnix(calendar.getTime(status) / 1000.0 + plus);
}

// The same kind of setup for the testimonial ask, with the current time also under the tests'
// control. The days it counts depend on the calendar's zone, not on that of the machine.
struct AskFixture : ::testing::Test {
  ManualScheduler clock;
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("Pacific/Auckland")};
  ScreenState screen = ScreenState::clear();
  // Uses the zone while members are being initialised, so the zone must stay declared above it.
  Date now = localNoon(*zone, 0);
  int opened = 0;
  int changes = 0;
  std::shared_ptr<TestimonialAsk> ask;

  // Builds another ask on the same store and recorder, so a second call stands for a later run of
  // the program that finds what the first one saved.
  std::shared_ptr<TestimonialAsk> make(BuildChannel channel) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone->clone(), status);
    auto made = TestimonialAsk::make(channel, defaults, clock, telemetry, std::move(calendar),
                                     [this] { return now; }, [this] { return screen; },
                                     [this] { ++opened; });
    made->onChange = [this] { ++changes; };
    return made;
  }
  void SetUp() override { ask = make(BuildChannel::direct); }
  // Opens one file at noon of each given day, counted from 1 March. Noon keeps the instants far
  // from a change of day.
  void openOnDays(std::initializer_list<int> days) {
    for (int day : days) {
      now = localNoon(*zone, day);
      ask->fileOpened();
    }
  }
  // A missing key reads as an empty list, so the tests can compare before anything is stored.
  std::vector<std::string> days() const {
    return defaults->stringArray(TestimonialAsk::daysKey).value_or(std::vector<std::string>{});
  }
};

TEST_F(AskFixture, ThreeDistinctLocalDays) {
  // The same day twice counts once, which leaves two days and the ask not yet due.
  openOnDays({0, 0, 1});
  EXPECT_EQ(days(), (std::vector<std::string>{"2027-03-01", "2027-03-02"}));
  ask->screenChanged();
  EXPECT_EQ(clock.pendingCount(), 0u) << "not due yet";
  openOnDays({5, 6});
  // Day 5 becomes the third entry, 2027-03-06. Day 6 is not added, because three days are enough.
  EXPECT_EQ(days(), (std::vector<std::string>{"2027-03-01", "2027-03-02", "2027-03-06"}));
  screen.completionListOpen = true;
  ask->screenChanged();
  EXPECT_EQ(clock.pendingCount(), 0u);
  screen.completionListOpen = false;
  ask->screenChanged();
  clock.advance(TestimonialAsk::settle);
  EXPECT_TRUE(ask->isShowing());
  EXPECT_EQ(changes, 1);
  // The mark is stored when the ask appears, not when it is answered, so leaving it unanswered
  // still uses it up.
  EXPECT_EQ(defaults->boolean(TestimonialAsk::shownKey), true);
  // The first call opens the page and hides the ask. The second call and the dismissal then find
  // nothing showing, which is why one opening and two changes in all are expected.
  ask->write();
  ask->write();
  ask->dismiss();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(telemetry->events(), (std::vector<RecordingTelemetry::Event>{
                                     {"review_ask", {}}, {"review_open", {{"via", "ask"}}}}));

  // A later run: shown once, never again.
  ask = make(BuildChannel::direct);
  openOnDays({9});
  ask->screenChanged();
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(days().size(), 3u);
}

TEST_F(AskFixture, MidnightInThePinnedZone) {
  // Noon plus 12 hours less 30 seconds is 23:59:30, and a minute later it is 00:00:30 on the next
  // day in the zone.
  const Date beforeMidnight = localNoon(*zone, 0, 12 * 3600 - 30);
  now = beforeMidnight;
  ask->fileOpened();
  now = Date::fromUnix(beforeMidnight.unixSeconds() + 60);
  ask->fileOpened();
  EXPECT_EQ(days(), (std::vector<std::string>{"2027-03-01", "2027-03-02"}));
  // The same two instants are one day in UTC (Auckland is 13 hours ahead).
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar utc(icu::TimeZone::getGMT()->clone(), status);
  // In UTC the instants are 10:59:30 and 11:00:30 on 1 March, so the zone alone decides whether
  // they count as one day or two.
  EXPECT_EQ(TestimonialAsk::dayKey(utc, beforeMidnight), TestimonialAsk::dayKey(utc, now));
}

TEST_F(AskFixture, StoreChannelsWriteNothingAndDismissIsOnce) {
  // On store channels a file opening leaves no trace, so the key is still absent after both
  // rounds.
  for (BuildChannel channel : {BuildChannel::appstore, BuildChannel::testflight}) {
    auto other = make(channel);
    other->fileOpened();
    EXPECT_FALSE(defaults->object(TestimonialAsk::daysKey));
  }
  // Three entries make the ask due even though they are no dates: the entries are counted, not
  // parsed. The ask was built in the setup, so it reads this list after its construction.
  defaults->set(TestimonialAsk::daysKey, std::vector<std::string>{"a", "b", "c"});
  ask->fileOpened();
  ask->screenChanged();
  clock.advance(1);
  screen.noticeShowing = true;  // not reported: the second look catches it
  clock.advance(1);
  EXPECT_FALSE(ask->isShowing());
  screen.noticeShowing = false;
  ask->screenChanged();
  clock.advance(2);
  ASSERT_TRUE(ask->isShowing());
  // The first dismissal is reported and closes the ask. What follows finds it closed, so writing
  // opens nothing.
  ask->dismiss();
  ask->dismiss();
  ask->write();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(telemetry->events(), (std::vector<RecordingTelemetry::Event>{
                                     {"review_ask", {}}, {"review_ask_dismiss", {}}}));
}

TEST_F(AskFixture, ADroppedAskShowsNothing) {
  openOnDays({0, 1, 2});
  ask->screenChanged();
  ask.reset();
  clock.advance(2);
  // The mark is absent as well, so an ask dropped during its wait has not used up its one showing.
  EXPECT_FALSE(defaults->object(TestimonialAsk::shownKey));
  EXPECT_TRUE(telemetry->events().empty());
}

}  // namespace
}  // namespace tsr
