#include "core/platform/file_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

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

// A folder opened to work in, never through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Makings of a replacement folder that another process's sweep may take.
constexpr int kFolderAttempts = 4;

// Takes the folder's lock without waiting: 0, or the errno (EWOULDBLOCK while
// another holds it).
int tryLock(SystemCalls& calls, int fd) {
  while (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool sameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
                                                         fs::path& folder, UniqueFd& lock) {
  SystemCalls& calls = systemCalls();
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  const std::string what = "the folder for replacing " + quotedName(target) + " could not be made";
  for (int attempt = 1;; ++attempt) {
    std::string pattern = (parent / (std::string(kReplacementFolderPrefix) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!calls.mkdtemp(buffer.data())) return failure(errno, what);
    const fs::path made(buffer.data());
    UniqueFd held(calls.open(made.c_str(), kFolderFlags));
    if (!held.valid() && errno != ENOENT) {
      const int error = errno;
      calls.rmdir(made.c_str());
      return failure(error, what);
    }
    // Another process's sweep can take the folder between its making and its
    // locking: it holds the lock then, or has removed the folder already.
    const int locked = held.valid() ? tryLock(calls, held.get()) : ENOENT;
    bool taken = locked == EWOULDBLOCK || locked == ENOENT;
    if (locked == 0) {
      struct stat opened {};
      struct stat named {};
      taken = calls.fstat(held.get(), &opened) != 0 || calls.lstat(made.c_str(), &named) != 0 ||
              !sameNode(opened, named);
    }
    if (!taken) {
      folder = made;
      lock = std::move(held);
      return std::nullopt;
    }
    held.close();
    calls.rmdir(made.c_str());  // the sweep may have done so; an empty folder either way
    if (attempt == kFolderAttempts) return failure(EWOULDBLOCK, what);
  }
}

std::vector<std::string> removeAbandonedReplacementFolders(const fs::path& target) {
  SystemCalls& calls = systemCalls();
  std::vector<std::string> removed;
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd parentFd(calls.open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  if (!parentFd.valid() || listFolderAt(parentFd.get(), names) != 0) return removed;
  for (const std::string& name : names) {
    if (name.rfind(kReplacementFolderPrefix, 0) != 0) continue;
    // O_NOFOLLOW: a link of that name is never followed out of the folder.
    UniqueFd folder(calls.openat(parentFd.get(), name.c_str(), kFolderFlags));
    if (!folder.valid()) continue;
    struct stat opened {};
    if (calls.fstat(folder.get(), &opened) != 0 || opened.st_uid != ::geteuid()) continue;
    if (tryLock(calls, folder.get()) != 0) continue;  // its maker still works in it
    struct stat named {};
    if (calls.fstatat(parentFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameNode(opened, named)) {
      continue;
    }
    if (removeContentsAt(folder.get()) == 0 &&
        calls.unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR) == 0) {
      removed.push_back(name);
    }
  }
  return removed;
}

int removeContentsAt(int folderFd) {
  std::vector<std::string> names;
  if (int error = listFolderAt(folderFd, names)) return error;
  for (const std::string& name : names) {
    if (int error = removeEntryAt(folderFd, name)) return error;
  }
  return 0;
}

int removeEntryAt(int folderFd, const std::string& name) {
  SystemCalls& calls = systemCalls();
  if (calls.unlinkat(folderFd, name.c_str(), 0) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  UniqueFd fd(calls.openat(folderFd, name.c_str(), kFolderFlags));
  if (!fd.valid()) return errno == ENOENT ? 0 : errno;
  if (int error = removeContentsAt(fd.get())) return error;
  fd.close();
  if (calls.unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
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
