/*
 * Wraps errno values in Cocoa-domain errors and offers two small helpers for log lines. The POSIX
 * error supplies the description and stays attached as the underlying error, so the exact errno
 * survives the coarser Cocoa code.
 */
#include "core/platform/file_error.h"

#include <errno.h>

#include <memory>

#include "core/foundation/log.h"

namespace tsr {

namespace {

// Cocoa's file error codes for the errors a read or write meets most.
constexpr long kFileReadUnknown = 256;
constexpr long kFileReadNoPermission = 257;
constexpr long kFileReadNoSuchFile = 260;
constexpr long kFileWriteUnknown = 512;
constexpr long kFileWriteNoPermission = 513;

}  // namespace

PlatformError fileManagerError(int errnoValue, bool reading) {
  PlatformError posix = PlatformError::posix(errnoValue);
  PlatformError error;
  error.domain = PlatformError::kCocoaDomain;
  bool denied = errnoValue == EACCES || errnoValue == EPERM;
  if (reading) {
    // Only reading tells a missing file apart: ENOENT gives 260 here, but 512 when writing.
    error.code = errnoValue == ENOENT ? kFileReadNoSuchFile
                 : denied             ? kFileReadNoPermission
                                      : kFileReadUnknown;
  } else {
    error.code = denied ? kFileWriteNoPermission : kFileWriteUnknown;
  }
  // Copied before the next line moves posix away.
  error.localizedDescription = posix.localizedDescription;
  error.underlying = std::make_shared<PlatformError>(std::move(posix));
  return error;
}

AppError loggedIOError(std::string_view prefix, const PlatformError& error) {
  Log::logg(std::string(prefix) + ": " + error.localizedDescription);
  return AppError::io(error);
}

std::string lastPathComponent(std::string_view path) {
  auto slash = path.find_last_of('/');
  // "a/b.txt" gives "b.txt", a path without a slash comes back whole, and one ending in a slash
  // gives an empty string.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tsr
