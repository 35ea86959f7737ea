#pragma once

#include <optional>
#include <string>

namespace tsr {

// $TMPDIR when it is an absolute path, else /tmp.
std::string temporaryDirectory();

// A new folder only the user can enter (mode 0700), named `prefix` plus a
// random tail, inside `parent`; nullopt when it cannot be made. Links in the
// path are resolved, so that the path is the one the kernel reports (in
// mountinfo, for one).
[[nodiscard]] std::optional<std::string> makePrivateFolder(const std::string& parent, const std::string& prefix);

// Creates a new file for writing, exclusively (an existing file or link of
// that name fails), mode 0600; answers the descriptor or -errno.
[[nodiscard]] int createPrivateFile(const std::string& path);

}  // namespace tsr
