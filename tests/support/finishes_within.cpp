#include "support/finishes_within.h"

#include <future>
#include <memory>
#include <thread>

namespace tsr::testing {

bool finishesWithin(std::chrono::seconds limit, std::function<void()> action) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, action = std::move(action)]() mutable {
    try {
      action();
    } catch (...) {
    }
    // What the action holds goes before the caller resumes, not after it.
    action = nullptr;
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace tsr::testing
