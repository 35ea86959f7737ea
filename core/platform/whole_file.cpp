/*
 * Loops over partial reads and writes until the whole content has moved or a call fails. The path
 * overload opens a descriptor, the string overload sizes the buffer, and both end in the piecewise
 * loop.
 */
#include "core/platform/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"

namespace tsr {

int readWhole(int fd, const std::function<void(std::string_view piece)>& piece) {
  SystemCalls& calls = systemCalls();
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    // pread leaves the descriptor's own offset alone; at advances only after a successful read, so
    // a retry repeats the same range.
    ssize_t n = calls.pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    piece(std::string_view(buffer, static_cast<size_t>(n)));
    at += n;
  }
}

int readWhole(int fd, std::string& out) {
  struct stat st {};
  if (systemCalls().fstat(fd, &st) != 0) return errno;
  out.clear();
  // The size is only a hint: a file that has grown since is still read to its end.
  out.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
  return readWhole(fd, [&out](std::string_view piece) { out.append(piece); });
}

int readWhole(const std::filesystem::path& path, std::string& out, int flags) {
  UniqueFd fd(systemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd.valid()) return errno;
  return readWhole(fd.get(), out);
}

int writeWhole(int fd, const void* bytes, std::size_t count) {
  SystemCalls& calls = systemCalls();
  const auto* at = static_cast<const char*>(bytes);
  std::size_t written = 0;
  while (written < count) {
    ssize_t result = calls.write(fd, at + written, count - written);
    if (result >= 0) {
      written += static_cast<std::size_t>(result);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace tsr
