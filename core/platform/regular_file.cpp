/*
 * Decides from a file's type whether its bytes may be read or its name written over, and turns a
 * refusal into an errno. The read path opens first and judges the descriptor through fstat, so the
 * file judged is the file returned; the save path looks only at the name, through lstat. One
 * mapping from mode to errno serves both.
 */
#include "core/platform/regular_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "core/foundation/platform_error.h"
#include "core/platform/file_error.h"
#include "core/platform/system_calls.h"

namespace tsr {

int irregularFileError(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : ENODEV;
}

int openFailureError(const std::filesystem::path& path, int openErrno) {
  struct stat st {};
  // ENOENT skips the stat, as there is nothing to classify. A socket fails its open with ENXIO and
  // becomes ENODEV here; an unreadable regular file keeps its EACCES.
  if (openErrno == ENOENT || systemCalls().stat(path.c_str(), &st) != 0) return openErrno;
  const int refusal = irregularFileError(st.st_mode);
  return refusal != 0 ? refusal : openErrno;
}

OpenedFile openRegularFile(const std::filesystem::path& path) {
  SystemCalls& calls = systemCalls();
  OpenedFile opened;
  int fd;
  do {
    fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    opened.error = openFailureError(path, errno);
    opened.refused = opened.error == EISDIR || opened.error == ENODEV;
    return opened;
  }
  if (calls.fstat(fd, &opened.info) != 0) {
    opened.error = errno;
  } else if (int refusal = irregularFileError(opened.info.st_mode)) {
    opened.error = refusal;
    opened.refused = true;
  }
  // A refused file was still opened, so it is closed here and `fd` stays -1.
  if (opened.error != 0) {
    calls.close(fd);
    return opened;
  }
  opened.fd = fd;
  return opened;
}

int saveTargetError(const std::filesystem::path& path) {
  struct stat st {};
  if (systemCalls().lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return 0;
  return irregularFileError(st.st_mode);
}

AppError posixFileError(std::string_view owner, const std::filesystem::path& path,
                        int errnoValue) {
  return loggedIOError(std::string(owner) + " " + path.filename().string(),
                       PlatformError::posix(errnoValue));
}

}  // namespace tsr
