/*
 * Reads a file into a string by descriptor or by path, returning errors as errno values instead of
 * throwing.
 */
#include "core/drafts/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/platform/system_calls.h"

namespace tsr {

int readWhole(int fd, std::string& out) {
  SystemCalls& calls = systemCalls();
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) return errno;
  out.clear();
  // The size is only a hint for the reservation; reading goes on until pread gives 0, so a file
  // that has grown is still read to its end.
  out.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    ssize_t n = calls.pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

int readWhole(const std::filesystem::path& path, std::string& out, int flags) {
  SystemCalls& calls = systemCalls();
  int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  int error = readWhole(fd, out);
  // The error is already held as a value, so this close cannot overwrite it.
  calls.close(fd);
  return error;
}

}  // namespace tsr
