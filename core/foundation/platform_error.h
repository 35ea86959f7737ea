#pragma once

#include <memory>
#include <string>
#include <system_error>

namespace tsr {

// Stand-in for the platform's bridged error object: a domain text, an integer
// code, a description and an optional underlying error.
struct PlatformError {
  static constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";
  static constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

  std::string domain;
  long code = 0;
  std::string localizedDescription;
  std::shared_ptr<const PlatformError> underlying;

  static PlatformError posix(int errnoValue, std::string description = {});
  // The generic and system categories are POSIX; anything else is "other".
  static PlatformError from(const std::error_code& ec);
};

}  // namespace tsr
