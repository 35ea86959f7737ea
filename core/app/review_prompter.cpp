/*
 * Joins the launch count to the wait for a clear screen. launched() sets isDue_, each
 * screenChanged() passes the present state to calm_, and fire() makes the request at most once for
 * each launched() that found it due.
 */
#include "core/app/review_prompter.h"

namespace tsr {

std::shared_ptr<ReviewPrompter> ReviewPrompter::make(RatingPrompt prompt, Scheduler& scheduler,
                                                     std::shared_ptr<Telemetry> telemetry,
                                                     std::function<ScreenState()> screen,
                                                     std::function<void()> request) {
  return std::shared_ptr<ReviewPrompter>(new ReviewPrompter(
      std::move(prompt), scheduler, std::move(telemetry), std::move(screen), std::move(request)));
}

ReviewPrompter::ReviewPrompter(RatingPrompt prompt, Scheduler& scheduler,
                               std::shared_ptr<Telemetry> telemetry,
                               std::function<ScreenState()> screen, std::function<void()> request)
    : prompt_(std::move(prompt)),
      calm_(scheduler),
      telemetry_(std::move(telemetry)),
      screen_(std::move(screen)),
      request_(std::move(request)) {}

void ReviewPrompter::launched() { isDue_ = prompt_.launched(); }

void ReviewPrompter::screenChanged() {
  // The weak pointer lets a wait outlast the prompter without keeping it alive.
  calm_.look(isDue_ && screen_().isClear(), weak_from_this(), &ReviewPrompter::fire);
}

void ReviewPrompter::fire() {
  calm_.ended();
  // Looks again, as the screen may differ by now. If it isn't clear, isDue_ stays true and a later
  // screenChanged() can start another wait.
  if (!isDue_ || !screen_().isClear()) return;
  // Cleared before the request, so a screenChanged() from inside request_ finds nothing due.
  isDue_ = false;
  prompt_.markAsked();
  if (request_) request_();
  telemetry_->track("rate_prompt_shown", {});
}

}  // namespace tsr
