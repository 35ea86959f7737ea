#pragma once

// Asks for the store rating at a calm moment: once the launch count says it
// is due and the screen has stayed clear for 1.5 seconds. Main actor only.

#include <functional>
#include <memory>

#include "core/app/calm_moment.h"
#include "core/app/rating_prompt.h"
#include "core/app/screen_state.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/telemetry.h"

namespace tsr {

class ReviewPrompter final : public std::enable_shared_from_this<ReviewPrompter> {
 public:
  // The scheduler outlives the prompter.
  static std::shared_ptr<ReviewPrompter> make(RatingPrompt prompt, Scheduler& scheduler,
                                              std::shared_ptr<Telemetry> telemetry,
                                              std::function<ScreenState()> screen,
                                              std::function<void()> request);

  // Once at start-up.
  void launched();
  // Whenever anything the screen state tells may have changed.
  void screenChanged();
  bool isDue() const { return isDue_; }
  bool isWaiting() const { return calm_.waiting(); }

 private:
  ReviewPrompter(RatingPrompt prompt, Scheduler& scheduler, std::shared_ptr<Telemetry> telemetry,
                 std::function<ScreenState()> screen, std::function<void()> request);
  void fire();

  RatingPrompt prompt_;
  CalmMoment calm_;
  std::shared_ptr<Telemetry> telemetry_;
  std::function<ScreenState()> screen_;
  std::function<void()> request_;
  bool isDue_ = false;
};

}  // namespace tsr
