#pragma once

#include <functional>

#include "core/foundation/app_error.h"

namespace tsr::testing {

// The AppError that `action` throws; a test failure (and unimplemented) when none.
AppError appErrorOf(const std::function<void()>& action);

}  // namespace tsr::testing
