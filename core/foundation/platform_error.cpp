/*
 * Turns errno numbers and std::error_code values into PlatformError. Generic and system codes pass
 * through posix(), other categories supply their own name as the domain, and neither route sets
 * underlying.
 */
#include "core/foundation/platform_error.h"

#include <cstring>

namespace tsr {

PlatformError PlatformError::posix(int errnoValue, std::string description) {
  PlatformError e;
  e.domain = kPOSIXDomain;
  e.code = errnoValue;
  // An empty description, including an empty ec.message() from from(), falls back to strerror.
  e.localizedDescription = description.empty() ? std::string(std::strerror(errnoValue))
                                               : std::move(description);
  return e;
}

PlatformError PlatformError::from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return posix(ec.value(), ec.message());
  }
  PlatformError e;
  e.domain = ec.category().name();
  e.code = ec.value();
  e.localizedDescription = ec.message();
  return e;
}

}  // namespace tsr
