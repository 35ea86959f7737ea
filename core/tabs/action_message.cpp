/*
 * Posting or clearing cancels the pending timer, so the expiry of a replaced message does not hit
 * its successor.
 */
#include "core/tabs/action_message.h"

#include <utility>

namespace tsr {

void ActionMessage::post(StatusMessage message, Scheduler& scheduler, double seconds,
                         std::function<void()> expired) {
  message_ = std::move(message);
  if (expiry_) expiry_->cancel();
  expiry_ = scheduler.schedule(seconds, std::move(expired));
}

void ActionMessage::clear() {
  message_.reset();
  if (expiry_) expiry_->cancel();
  // isArmed() tests this pointer, so cancelling alone would still read as armed.
  expiry_.reset();
}

}  // namespace tsr
