#pragma once

// The wait for a calm moment that the rating prompt and the testimonial ask
// share: a wait starts when the screen is clear and something is due, and
// goes when the screen is busy; the owner looks again when it fires. The
// action holds the owner weakly, so a dropped owner is not kept nor called.
// Main actor only.

#include <memory>

#include "core/foundation/scheduler.h"

namespace tsr {

class CalmMoment final {
 public:
  static constexpr double kSettleSeconds = 1.5;

  explicit CalmMoment(Scheduler& scheduler) : scheduler_(&scheduler) {}
  ~CalmMoment() { cancel(); }
  CalmMoment(const CalmMoment&) = delete;
  CalmMoment& operator=(const CalmMoment&) = delete;

  // Calm: a wait starts unless one is pending (that one keeps its start);
  // otherwise a pending wait is cancelled. When it ends, (owner->*fire)()
  // runs if the owner still exists; it calls ended() first.
  template <class Owner>
  void look(bool calm, const std::weak_ptr<Owner>& owner, void (Owner::*fire)()) {
    if (!calm) {
      cancel();
      return;
    }
    if (wait_) return;
    wait_ = scheduler_->schedule(kSettleSeconds, [owner, fire] {
      if (std::shared_ptr<Owner> strong = owner.lock()) ((*strong).*fire)();
    });
  }

  void ended() { wait_.reset(); }
  bool waiting() const { return wait_ != nullptr; }

 private:
  void cancel() {
    if (wait_) wait_->cancel();
    wait_.reset();
  }

  Scheduler* scheduler_;
  std::shared_ptr<ScheduledTask> wait_;
};

}  // namespace tsr
