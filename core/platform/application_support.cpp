/*
 * Picks the user's data folder from the environment, passing over an empty or relative
 * XDG_DATA_HOME; it neither creates the folder nor checks that it exists.
 */
#include "core/platform/application_support.h"

#include <cstdlib>

#include "core/foundation/app_error.h"

namespace tsr {

std::filesystem::path applicationSupportFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    throw AppError::io("no home folder: HOME is not an absolute path", "unknown");
  }
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace tsr
