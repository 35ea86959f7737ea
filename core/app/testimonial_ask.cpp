/*
 * Decides when to show a one-time request for a testimonial and reports what the user does with
 * it. fileOpened() collects distinct local days in the defaults and marks the ask as due;
 * screenChanged() then passes the current state to the calm-moment helper, with show() as its
 * callback. show() checks everything again before it displays the notice, and write() or dismiss()
 * ends it. The days and the shown flag persist, while being due and showing last only as long as
 * the object.
 */
#include "core/app/testimonial_ask.h"

#include <algorithm>
#include <cstdio>

namespace tsr {

std::shared_ptr<TestimonialAsk> TestimonialAsk::make(
    BuildChannel channel, std::shared_ptr<UserDefaults> defaults, Scheduler& scheduler,
    std::shared_ptr<Telemetry> telemetry, std::unique_ptr<icu::Calendar> calendar,
    std::function<Date()> now, std::function<ScreenState()> screen, std::function<void()> open) {
  return std::shared_ptr<TestimonialAsk>(new TestimonialAsk(
      channel, std::move(defaults), scheduler, std::move(telemetry), std::move(calendar),
      std::move(now), std::move(screen), std::move(open)));
}

TestimonialAsk::TestimonialAsk(BuildChannel channel, std::shared_ptr<UserDefaults> defaults,
                               Scheduler& scheduler, std::shared_ptr<Telemetry> telemetry,
                               std::unique_ptr<icu::Calendar> calendar, std::function<Date()> now,
                               std::function<ScreenState()> screen, std::function<void()> open)
    : channel_(channel),
      defaults_(std::move(defaults)),
      calm_(scheduler),
      telemetry_(std::move(telemetry)),
      calendar_(std::move(calendar)),
      now_(std::move(now)),
      screen_(std::move(screen)),
      open_(std::move(open)) {}

std::string TestimonialAsk::dayKey(icu::Calendar& calendar, Date date) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(date.unixSeconds() * 1000.0, status);
  auto field = [&](UCalendarDateFields which) {
    // Each field works on its own copy of the status: a failed setTime makes all of them 0, but
    // one failed field does not spoil the next.
    UErrorCode fieldStatus = status;
    const int32_t value = calendar.get(which, fieldStatus);
    return U_FAILURE(fieldStatus) ? 0 : value;
  };
  const int year = field(UCAL_EXTENDED_YEAR);
  // ICU counts months from 0, so January is 0 and becomes 1 here.
  const int month = U_FAILURE(status) ? 0 : field(UCAL_MONTH) + 1;
  const int day = field(UCAL_DATE);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

bool TestimonialAsk::shown() const { return defaults_->boolean(shownKey).value_or(false); }

void TestimonialAsk::fileOpened() {
  if (channel_ != BuildChannel::direct || shown()) return;
  const std::string today = dayKey(*calendar_, now_());
  std::vector<std::string> days = defaults_->stringArray(daysKey).value_or(std::vector<std::string>{});
  // A second file on the same day adds nothing, and the list stops growing at kDays. With two days
  // stored, a file on a new day makes three and the ask becomes due.
  if (days.size() < kDays && std::find(days.begin(), days.end(), today) == days.end()) {
    days.push_back(today);
    defaults_->set(daysKey, days);
  }
  // Also set when the list was already full, so after a restart the next opened file makes an
  // unshown ask due again.
  isDue_ = days.size() >= kDays;
}

void TestimonialAsk::screenChanged() {
  calm_.look(isDue_ && screen_().isClear(), weak_from_this(), &TestimonialAsk::show);
}

void TestimonialAsk::show() {
  calm_.ended();
  // Checked again because the state may have changed since screenChanged() looked.
  if (!isDue_ || shown() || !screen_().isClear()) return;
  isDue_ = false;
  // Stored as soon as the notice appears, not when it is answered, so an ignored notice does not
  // come back.
  defaults_->set(shownKey, true);
  isShowing_ = true;
  telemetry_->track("review_ask", {});
  changed();
}

void TestimonialAsk::write() {
  if (!isShowing_) return;
  // Cleared before the callbacks run, so a second press or a later dismiss() finds nothing showing
  // and sends no event.
  isShowing_ = false;
  telemetry_->track("review_open", {{"via", std::string(rawValue(TestimonialVia::ask))}});
  changed();
  if (open_) open_();
}

void TestimonialAsk::dismiss() {
  if (!isShowing_) return;
  isShowing_ = false;
  telemetry_->track("review_ask_dismiss", {});
  changed();
}

void TestimonialAsk::changed() {
  if (onChange) onChange();
}

}  // namespace tsr
