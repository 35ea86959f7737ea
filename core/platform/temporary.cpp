/*
 * Picks the temporary root and makes private folders and files there or elsewhere, through the
 * system-call seam.
 */
#include "core/platform/temporary.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/platform/system_calls.h"

namespace tsr {

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

std::optional<std::string> makePrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp overwrites the X's, so it gets a writable, terminated copy: parent /tmp and prefix a-
  // give /tmp/a-XXXXXX.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (systemCalls().mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  char resolved[PATH_MAX];
  if (systemCalls().realpath(buffer.data(), resolved) == nullptr) {
    // The folder exists by now, and the caller never learns its name, so it is removed here.
    systemCalls().rmdir(buffer.data());
    return std::nullopt;
  }
  return std::string(resolved);
}

int createPrivateFile(const std::string& path) {
  int fd = systemCalls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : -errno;
}

}  // namespace tsr
