#pragma once

#include <functional>
#include <string>

#include "core/foundation/app_error.h"

namespace tsr::testing {

// The AppError that `action` throws; a test failure (and unimplemented) when none.
AppError appErrorOf(const std::function<void()>& action);

// What a shell command prints on its standard output.
std::string commandOutput(const std::string& command);

}  // namespace tsr::testing
