#pragma once

#include <string>
#include <vector>

namespace tsr {

// Disk images are squashfs files mounted read-only in user space; nothing is
// ever mounted through the kernel's own squashfs driver.
struct SquashTools {
  std::string squashfuse = "/usr/bin/squashfuse";
  std::string fusermount = "/usr/bin/fusermount3";
};

// Mounts `image` read-only (nosuid, nodev) at the folder `at`; true when the
// tool reported success.
bool squashMount(const SquashTools& tools, const std::string& image, const std::string& at);

// Detaches a mount point: a plain unmount, then a lazy one if that fails.
// True when either succeeded.
bool squashUnmount(const SquashTools& tools, const std::string& mountPoint);

}  // namespace tsr
