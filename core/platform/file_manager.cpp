#include "core/platform/file_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/folder_listing.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

// Cocoa's "unknown write error"; the cause word comes from the underlying POSIX error.
constexpr long kFileWriteUnknownError = 512;

FileManagerError failure(int errnoValue, std::string what) {
  FileManagerError e;
  e.error.domain = PlatformError::kCocoaDomain;
  e.error.code = kFileWriteUnknownError;
  char buffer[128];
  e.error.localizedDescription = what + ": " + strerror_r(errnoValue, buffer, sizeof buffer);
  e.error.underlying = std::make_shared<PlatformError>(PlatformError::posix(errnoValue));
  return e;
}

std::string quotedName(const fs::path& path) { return "\"" + path.filename().string() + "\""; }

// Gives the file at `replacement` the mode and, where permitted, the owner of `model`.
int adoptModeAndOwner(SystemCalls& calls, const fs::path& replacement, const struct stat& model) {
  int fd = calls.open(replacement.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  struct stat own {};
  if (calls.fstat(fd, &own) != 0) {
    error = errno;
  } else {
    // Owner first: a change of owner clears set-id bits that the mode then restores.
    if ((own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
        calls.fchown(fd, model.st_uid, model.st_gid) != 0 && errno != EPERM) {
      error = errno;
    }
    if (error == 0 && calls.fchmod(fd, model.st_mode & 07777) != 0) error = errno;
  }
  calls.close(fd);
  return error;
}

int removeTree(SystemCalls& calls, const fs::path& item) {
  struct stat st {};
  if (calls.lstat(item.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return calls.unlink(item.c_str()) == 0 ? 0 : errno;
  std::vector<std::string> children;
  int first = listFolder(item.string(), children);
  for (const std::string& child : children) {
    int error = removeTree(calls, item / child);
    if (first == 0) first = error;
  }
  if (calls.rmdir(item.c_str()) != 0 && first == 0) first = errno;
  return first;
}

}  // namespace

std::optional<FileManagerError> itemReplacementDirectory(const fs::path& target,
                                                         fs::path& folder) {
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::string pattern = (parent / ".tsr-replace-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!systemCalls().mkdtemp(buffer.data())) {
    return failure(errno, "the folder for replacing " + quotedName(target) + " could not be made");
  }
  folder = fs::path(buffer.data());
  return std::nullopt;
}

std::optional<FileManagerError> replaceItem(const fs::path& original, const fs::path& replacement) {
  SystemCalls& calls = systemCalls();
  std::string what = quotedName(original) + " could not be replaced";
  // Exchanging a folder out would hand it to the caller's clean-up.
  if (int refusal = saveTargetError(original)) return failure(refusal, what);
  struct stat model {};
  if (calls.stat(original.c_str(), &model) != 0) return failure(errno, what);
  if (int error = adoptModeAndOwner(calls, replacement, model)) return failure(error, what);
  if (calls.renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(),
                      RENAME_EXCHANGE) == 0) {
    // The original now stands at the replacement's path; no backup is kept.
    calls.unlink(replacement.c_str());
    return std::nullopt;
  }
  int error = errno;
  // File systems without exchange: a plain rename is just as atomic.
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    if (calls.rename(replacement.c_str(), original.c_str()) == 0) return std::nullopt;
    error = errno;
  }
  return failure(error, what);
}

std::optional<FileManagerError> moveItem(const fs::path& from, const fs::path& to) {
  SystemCalls& calls = systemCalls();
  if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    if (itemExists(to)) {
      error = EEXIST;
    } else if (calls.rename(from.c_str(), to.c_str()) == 0) {
      return std::nullopt;
    } else {
      error = errno;
    }
  }
  return failure(error, quotedName(from) + " could not be moved to " + quotedName(to));
}

std::optional<FileManagerError> removeItem(const fs::path& item) {
  if (int error = removeTree(systemCalls(), item)) {
    return failure(error, quotedName(item) + " could not be removed");
  }
  return std::nullopt;
}

int createFolders(const fs::path& folder) {
  SystemCalls& calls = systemCalls();
  if (calls.mkdir(folder.c_str(), 0700) == 0) return 0;
  int error = errno;
  if (error == ENOENT && folder.has_relative_path() && folder.has_parent_path() &&
      folder.parent_path() != folder) {
    if (int above = createFolders(folder.parent_path())) return above;
    if (calls.mkdir(folder.c_str(), 0700) == 0) return 0;
    error = errno;
  }
  struct stat st {};
  bool isFolder = calls.stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (error == EEXIST) return isFolder ? 0 : ENOTDIR;
  // A folder this process may not create can still be there already.
  if ((error == EACCES || error == EPERM || error == EROFS) && isFolder) return 0;
  return error;
}

bool itemExists(const fs::path& path) {
  struct stat st {};
  return systemCalls().lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace tsr
