#pragma once

// The status line's timed action message: one at a time, each cleared a
// fixed time after it was posted unless a newer one replaced it first.

#include <functional>
#include <memory>
#include <optional>

#include "core/document/document_values.h"
#include "core/foundation/scheduler.h"

namespace tsr {

class ActionMessage {
 public:
  ActionMessage() = default;
  ActionMessage(const ActionMessage&) = delete;
  ActionMessage& operator=(const ActionMessage&) = delete;

  const std::optional<StatusMessage>& message() const { return message_; }
  bool isArmed() const { return expiry_ != nullptr; }

  // Replaces the message and its timer; `expired` runs once after `seconds`
  // unless a post or clear comes first. It must hold its owner weakly.
  void post(StatusMessage message, Scheduler& scheduler, double seconds, std::function<void()> expired);
  // Drops the message and disarms the timer.
  void clear();

 private:
  std::optional<StatusMessage> message_;
  std::shared_ptr<ScheduledTask> expiry_;
};

}  // namespace tsr
