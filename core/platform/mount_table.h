#pragma once

// The kernel's table of mount points (/proc/self/mountinfo), read through the
// system-call seam so that tests can hand in a table of their own.

#include <optional>
#include <string>
#include <vector>

namespace tsr {

// One mountinfo line's mount point, decoded; empty when the line is malformed.
std::string mountInfoMountPoint(const std::string& line);

// Every mount point in the order the kernel lists them (octal escapes
// decoded); none when the table cannot be read.
std::optional<std::vector<std::string>> mountPoints();

// The mount points at or below `folder`, in the table's order.
std::vector<std::string> mountPointsBelow(const std::string& folder);

// The root of the volume that holds `path` (an absolute, standardised path):
// the longest mount point at or above it. None when the path cannot be
// stat'ed or the table read.
std::optional<std::string> volumeRoot(const std::string& path);

}  // namespace tsr
