/*
 * Wraps lremovexattr; any failure, a missing attribute included, answers false.
 */
#include "core/platform/xattr.h"

#include <sys/xattr.h>

namespace tsr {

bool removeAttributeNoFollow(const std::string& path, const std::string& name) {
  return lremovexattr(path.c_str(), name.c_str()) == 0;
}

}  // namespace tsr
