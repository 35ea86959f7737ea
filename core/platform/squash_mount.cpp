/*
 * Mounts and detaches disk images by running the configured user-space tools to their end,
 * reducing each run to whether it exited with status 0.
 */
#include "core/platform/squash_mount.h"

#include "core/platform/process.h"

namespace tsr {

bool squashMount(const SquashTools& tools, const std::string& image, const std::string& at) {
  return runTool(tools.squashfuse, {"-o", "ro,nosuid,nodev", image, at}).ok();
}

bool squashUnmount(const SquashTools& tools, const std::string& mountPoint) {
  if (runTool(tools.fusermount, {"-u", mountPoint}).ok()) return true;
  return runTool(tools.fusermount, {"-uz", mountPoint}).ok();
}

}  // namespace tsr
