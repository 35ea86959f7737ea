#pragma once

#include <chrono>
#include <functional>

namespace tsr::testing {

// Runs `action` on a thread of its own and answers whether it returned within
// `limit`. A call that hangs is left behind, detached, so that the test fails
// instead of hanging with it: `action` must own everything it uses.
bool finishesWithin(std::chrono::seconds limit, std::function<void()> action);

}  // namespace tsr::testing
