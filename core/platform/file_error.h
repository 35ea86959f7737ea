#pragma once

#include <string>
#include <string_view>

#include "core/foundation/app_error.h"
#include "core/foundation/platform_error.h"

namespace tsr {

// The error the file manager gives for a failed POSIX call: Cocoa-domain, with
// the POSIX error underneath, so that its cause word reads cocoa_ENOENT.
PlatformError fileManagerError(int errnoValue, bool reading);

// Logs "<prefix>: <description>" and returns the io error of `error`.
AppError loggedIOError(std::string_view prefix, const PlatformError& error);

// The last component of a path, as log lines name files.
std::string lastPathComponent(std::string_view path);

}  // namespace tsr
