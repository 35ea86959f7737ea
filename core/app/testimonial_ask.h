#pragma once

// Direct builds ask once for a few words, after files were opened on three
// different local days, at a calm moment. Main actor only.

#include <unicode/calendar.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app/calm_moment.h"
#include "core/app/review_poster.h"
#include "core/app/screen_state.h"
#include "core/foundation/date.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/telemetry.h"
#include "core/platform/user_defaults.h"
#include "core/update/build_info.h"

namespace tsr {

class TestimonialAsk final : public std::enable_shared_from_this<TestimonialAsk> {
 public:
  static constexpr const char* line =
      "Has Tessarine helped you? A few words help other people find it.";
  static constexpr const char* buttonTitle = "Write a few words";
  static constexpr double settle = CalmMoment::kSettleSeconds;
  static constexpr const char* daysKey = "testimonial.fileDays";
  static constexpr const char* shownKey = "testimonial.askShown";
  static constexpr size_t kDays = 3;

  // The calendar (in the zone the host runs in) decides the local day of
  // now(); the scheduler outlives the ask. Reads nothing.
  static std::shared_ptr<TestimonialAsk> make(BuildChannel channel,
                                              std::shared_ptr<UserDefaults> defaults,
                                              Scheduler& scheduler,
                                              std::shared_ptr<Telemetry> telemetry,
                                              std::unique_ptr<icu::Calendar> calendar,
                                              std::function<Date()> now,
                                              std::function<ScreenState()> screen,
                                              std::function<void()> open);

  std::function<void()> onChange;
  bool isShowing() const { return isShowing_; }

  void fileOpened();
  void screenChanged();
  // The notice's button and its close control; nothing unless showing.
  void write();
  void dismiss();

  // "%04d-%02d-%02d" of the date's local day; a field the calendar cannot
  // give counts as 0.
  static std::string dayKey(icu::Calendar& calendar, Date date);

 private:
  TestimonialAsk(BuildChannel channel, std::shared_ptr<UserDefaults> defaults,
                 Scheduler& scheduler, std::shared_ptr<Telemetry> telemetry,
                 std::unique_ptr<icu::Calendar> calendar, std::function<Date()> now,
                 std::function<ScreenState()> screen, std::function<void()> open);
  bool shown() const;
  void show();
  void changed();

  BuildChannel channel_;
  std::shared_ptr<UserDefaults> defaults_;
  CalmMoment calm_;
  std::shared_ptr<Telemetry> telemetry_;
  std::unique_ptr<icu::Calendar> calendar_;
  std::function<Date()> now_;
  std::function<ScreenState()> screen_;
  std::function<void()> open_;
  bool isDue_ = false;
  bool isShowing_ = false;
};

}  // namespace tsr
