/*
 * Writes, syncs and replaces files so that a crash leaves either the old content or the new. Small
 * writes go through atomicWrite and its temporary sibling; larger replacements are prepared in a
 * ReplacementFolder and brought in with swap, which relies on the file manager's functions. Errors
 * are logged where they are turned into an AppError, and descriptors are closed before a caught
 * error travels on. The process shares two pieces of state, the sync trace and the folder-skip
 * flag, each behind its own mutex.
 */
#include "core/platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "core/foundation/log.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"
#include "core/platform/whole_file.h"

namespace tsr::FileIO {

namespace {

namespace fs = std::filesystem;

std::mutex& skipLock() {
  static std::mutex lock;
  return lock;
}
bool folderFlushSkipped = false;

std::mutex& traceLock() {
  static std::mutex lock;
  return lock;
}
// No value means that nothing is being recorded; an empty list means that recording has begun but
// no sync has been traced yet. Guarded by traceLock.
std::optional<std::vector<std::string>> syncTrace;

std::string temporarySubject(const fs::path& target) {
  return target.filename().string() + ".tmp";
}

// A bare name such as "a.txt" has an empty parent path, which open would refuse, so the current
// folder stands in for it.
fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

AppError fileManagerFailure(const FileManagerError& error) {
  return AppError::io(error.error);
}

}  // namespace

AppError failure(std::string_view operation, std::string_view subject, int errnoValue) {
  std::string message(operation);
  if (!subject.empty()) {
    message += ' ';
    message += subject;
  }
  message += ": ";
  char buffer[128];
  // strerror_r: strerror may share one buffer between threads for unknown values.
  message += strerror_r(errnoValue, buffer, sizeof buffer);
  Log::logg(message);
  return AppError::io(std::move(message), AppError::cause(operation, errnoValue));
}

void writeAll(const uint8_t* bytes, std::size_t count, int fd) {
  if (int error = writeWhole(fd, bytes, count)) throw failure("write", "", error);
}

void writeAll(std::span<const uint8_t> data, int fd) { writeAll(data.data(), data.size(), fd); }

void sync(int fd, bool barrier, std::string_view label) {
  SystemCalls& calls = systemCalls();
  int result = barrier ? calls.fdatasync(fd) : calls.fsync(fd);
  if (result == 0) {
    trace(std::string(barrier ? "barrier:" : "full:") + std::string(label));
    return;
  }
  int error = errno;
  // A barrier the file system cannot give falls back to a plain fsync. A
  // failed fsync is never called again: its dirty pages may be gone.
  if (barrier && (error == ENOTSUP || error == ENOTTY)) {
    if (calls.fsync(fd) == 0) {
      trace("fsync:" + std::string(label));
      return;
    }
    throw failure("fsync", label, errno);
  }
  throw failure("fcntl", label, error);
}

void trace(std::string_view label) {
  std::lock_guard<std::mutex> guard(traceLock());
  if (syncTrace) syncTrace->emplace_back(label);
}

void startTrace() {
  std::lock_guard<std::mutex> guard(traceLock());
  // Starting again while a trace is running discards the labels gathered so far.
  syncTrace.emplace();
}

std::vector<std::string> stopTrace() {
  std::lock_guard<std::mutex> guard(traceLock());
  // Without a running trace the answer is an empty list, not an error.
  std::vector<std::string> labels = syncTrace.value_or(std::vector<std::string>{});
  syncTrace.reset();
  return labels;
}

std::optional<std::string> flushFolder(const fs::path& file, bool barrier) {
  SystemCalls& calls = systemCalls();
  int fd = calls.open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      bool wasSkipped;
      {
        // Test and set happen under one lock, so of several threads denied at once just one sees
        // false and logs. The logging itself waits until the lock is released.
        std::lock_guard<std::mutex> guard(skipLock());
        wasSkipped = folderFlushSkipped;
        folderFlushSkipped = true;
      }
      if (!wasSkipped) {
        Log::logg("FileIO: the folder flush is skipped, the app may not open the folder (" +
                  errnoName(error) + ")");
      }
      // A denied folder counts as skipped, so the caller gets the same answer as for a successful
      // flush.
      return std::nullopt;
    }
    return failure("open", "folder", error).cause();
  }
  std::optional<std::string> cause;
  // sync reports by throwing; catching here lets the descriptor be closed and turns the error into
  // the returned cause.
  try {
    sync(fd, barrier, "folder");
  } catch (const AppError& error) {
    cause = error.cause().value_or("unknown");
  }
  calls.close(fd);
  return cause;
}

void atomicWrite(const fs::path& target, const std::function<void(int fd)>& body, mode_t mode) {
  SystemCalls& calls = systemCalls();
  const std::string subject = temporarySubject(target);
  const std::string temporary = target.string() + ".tmp";
  // The rename would remove a pipe or device standing at the target.
  if (int refusal = saveTargetError(target)) {
    throw posixFileError("FileIO.atomicWrite", target, refusal);
  }
  // A stale sibling of an earlier run goes first, so that the exclusive create
  // below never reuses its mode nor follows a link planted in its place.
  calls.unlink(temporary.c_str());
  int fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw failure("open", subject, errno);

  // Holds the first failure while the clean-up runs. Once it is set, fsync is skipped and a
  // failing close no longer replaces it, so the caller learns the root cause.
  std::optional<AppError> kept;
  try {
    body(fd);
  } catch (const AppError& error) {
    kept = error;
  } catch (...) {
    // Exceptions of other types from the body get the same clean-up and pass on unchanged.
    calls.close(fd);
    calls.unlink(temporary.c_str());
    throw;
  }
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // an incomplete file.
  if (!kept && calls.fsync(fd) != 0) kept = failure("fsync", subject, errno);
  if (calls.close(fd) != 0 && !kept) kept = failure("close", subject, errno);
  if (kept) {
    calls.unlink(temporary.c_str());
    throw *kept;
  }
  if (calls.rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, because the unlink may overwrite errno.
    int error = errno;
    calls.unlink(temporary.c_str());
    throw failure("rename", subject, error);
  }
}

void atomicWrite(std::span<const uint8_t> data, const fs::path& target, mode_t mode) {
  // The lambda copies only the span, not its bytes. That suffices because the body runs before
  // atomicWrite returns.
  atomicWrite(target, [data](int fd) { writeAll(data, fd); }, mode);
}

void syncFile(const fs::path& path) {
  SystemCalls& calls = systemCalls();
  int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("open", "the saved file", errno);
  std::optional<AppError> error;
  try {
    sync(fd, false, "file");
  } catch (const AppError& e) {
    error = e;
  }
  calls.close(fd);
  if (error) throw *error;
}

StatRecord StatRecord::of(const struct ::stat& st) {
  StatRecord record;
  record.size = st.st_size;
  record.modifiedSeconds = st.st_mtim.tv_sec;
  record.modifiedNanoseconds = st.st_mtim.tv_nsec;
  record.inode = st.st_ino;
  record.device = st.st_dev;
  return record;
}

StatRecord stat(const fs::path& path) {
  struct ::stat st {};
  if (systemCalls().stat(path.c_str(), &st) != 0) throw failure("stat", "original", errno);
  return StatRecord::of(st);
}

ReplacementFolder::ReplacementFolder(fs::path path, UniqueFd lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

// Marks the source as done, so its destructor leaves the folder to the new owner.
ReplacementFolder::ReplacementFolder(ReplacementFolder&& other) noexcept
    : path_(std::move(other.path_)),
      lock_(std::move(other.lock_)),
      done_(std::exchange(other.done_, true)) {}

void ReplacementFolder::remove() {
  // The flag is set before the work, so the destructor does nothing after an explicit remove or
  // keep.
  if (std::exchange(done_, true)) return;
  // Unlocked only once removed: a sweep never meets it half-emptied.
  removeFolder(path_);
  lock_.close();
}

fs::path ReplacementFolder::keep() {
  if (std::exchange(done_, true)) return path_;
  const std::string name = path_.filename().string();
  // Only the prefix changes: a folder whose name ends in "Ab12Cd" after the prefix becomes
  // ".tsr-kept-Ab12Cd". The name must be at least as long as the prefix, or substr throws.
  const fs::path kept =
      path_.parent_path() / (".tsr-kept-" + name.substr(kReplacementFolderPrefix.size()));
  if (auto error = moveItem(path_, kept)) {
    Log::logg("FileIO: the replacement folder " + name +
              " was not set aside: " + error->error.localizedDescription);
    (void)lock_.release();  // held until the process ends, so no sweep takes it
    return path_;
  }
  // The lock goes only after the rename, when the sweep no longer finds the folder under its old
  // name.
  lock_.close();
  path_ = kept;
  return path_;
}

ReplacementFolder replacementFolder(const fs::path& target) {
  // Sweeping before making the new folder means the sweep cannot meet this call's own.
  for (const std::string& name : removeAbandonedReplacementFolders(target)) {
    Log::logg("FileIO: removed the abandoned replacement folder " + name);
  }
  fs::path folder;
  UniqueFd lock;
  if (auto error = itemReplacementDirectory(target, folder, lock)) {
    Log::logg("FileIO: no replacement folder: " + error->error.localizedDescription);
    throw fileManagerFailure(*error);
  }
  return ReplacementFolder(std::move(folder), std::move(lock));
}

void removeFolder(const fs::path& folder) { (void)removeItem(folder); }

void swap(const fs::path& target, const fs::path& newFile) {
  if (auto error = replaceItem(target, newFile)) throw swapFailed(target, *error);
}

std::optional<fs::path> originalItemLocation(const FileManagerError& error) {
  return error.originalItemLocation;
}

AppError swapFailed(const fs::path& target, const FileManagerError& error) {
  Log::logg("FileIO: swap failed: " + error.error.localizedDescription);
  // itemExists does not follow links, so even a dangling link at the target counts as occupying
  // the place and the original stays where it is.
  if (auto location = originalItemLocation(error); location && !itemExists(target)) {
    if (auto moveError = moveItem(*location, target)) {
      Log::logg("FileIO: the swapped-out file was not put back: " +
                moveError->error.localizedDescription);
    }
  }
  // The swap's own error is returned even when putting the original back failed too; that second
  // failure is only logged.
  return fileManagerFailure(error);
}

void resetFolderFlushSkippedForTesting() {
  std::lock_guard<std::mutex> guard(skipLock());
  folderFlushSkipped = false;
}

}  // namespace tsr::FileIO
