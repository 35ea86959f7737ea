/*
 * Stands between the code under test and the real SystemCalls: each override first goes through
 * hit(), which logs the call and decides whether it fails. Tests arrange failures with fail() and
 * failAt(), shorten transfers with limitWrites(), and read the log back through calls() and
 * count(). Apart from close and closedir, an injected failure never reaches the real system. One
 * mutex guards the log, the rules and the limit, and it is released before the real call runs, so
 * a call that blocks does not hold up other threads.
 */
#include "support/fault_injection.h"

#include <errno.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>

namespace tsr::testing {

// The table must follow Call entry for entry, since the enumerator's value is the index: open is 0
// and dup is 39. at() throws for a value past the end.
std::string_view callName(Call call) {
  static constexpr std::array<std::string_view, 40> kNames = {
      "open",    "openat",   "read",   "pread",    "write", "pwrite",   "fsync",     "fdatasync",
      "close",   "rename",   "renameat2", "unlink", "unlinkat", "link",  "symlink",   "readlink",
      "realpath", "mkdtemp", "mkdir",  "rmdir",    "fstat", "stat",     "lstat",     "access",
      "ftruncate", "fchmod", "fchown", "futimens", "flock", "ficlone",  "copy_file_range",
      "mmap",    "munmap",   "fstatat", "readlinkat", "opendir", "fdopendir", "readdir",
      "closedir", "dup"};
  return kNames.at(static_cast<std::size_t>(call));
}

// scope_ is the last member, so the mutex, log and rules exist before calls can arrive and are
// destroyed only after the scope has ended.
FaultInjector::FaultInjector() : scope_(*this) {}
FaultInjector::~FaultInjector() = default;

// nth becomes a number of calls to let through: fail(Call::write, ENOSPC, 3, 2) stores skip 2 and
// times 2, so writes 1 and 2 pass, 3 and 4 fail, and 5 passes. An nth below 1 counts as 1, and a
// times of 0 gives a rule that never fires.
FaultInjector& FaultInjector::fail(Call call, int errnoValue, int nth, int times) {
  std::lock_guard<std::mutex> guard(mutex_);
  rules_.push_back(Rule{call, errnoValue, std::max(nth, 1) - 1, times});
  return *this;
}

// An index that has gone by never comes round again, so this must be set before the call in
// question. When one index is given twice, the later errno wins.
FaultInjector& FaultInjector::failAt(std::size_t index, int errnoValue) {
  std::lock_guard<std::mutex> guard(mutex_);
  indexed_.emplace_back(index, errnoValue);
  return *this;
}

FaultInjector& FaultInjector::limitWrites(std::size_t maxBytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  writeLimit_ = maxBytes;
  return *this;
}

// Returns a copy, so other threads may go on making calls meanwhile. Its size is the index the
// next call will get, in the numbering failAt() uses.
std::vector<Call> FaultInjector::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

// Injected failures count too, since hit() logs a call whatever its outcome.
int FaultInjector::count(Call call) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

// A limit of 0 means none. With limitWrites(10), a write of 25 bytes is passed on as 10, and the
// caller sees a short count. It locks the mutex itself, so it must not be called from inside
// hit().
std::size_t FaultInjector::limited(std::size_t count) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writeLimit_ ? std::min(count, writeLimit_) : count;
}

int FaultInjector::hit(Call call) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::size_t index = calls_.size();
  calls_.push_back(call);
  int result = 0;
  for (const auto& [at, errnoValue] : indexed_) {
    if (at == index) result = errnoValue;
  }
  // Every live rule for this kind counts the call, even when failAt() or an earlier rule has
  // already chosen the errno. Two single-failure rules for open, EACCES then EINTR, are both spent
  // by the first open, which fails with EACCES.
  for (Rule& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A negative count is left alone, so it never runs down to the 0 that retires a rule.
    if (rule.times > 0) --rule.times;
    if (result == 0) result = rule.errnoValue;
  }
  return result;
}

// `failed` is the value by which the call reports an error: -1, or for calls that return a
// pointer, nullptr or MAP_FAILED.
#define TSR_INJECT(kind, failed)     \
  if (int e = hit(Call::kind)) {     \
    errno = e;                       \
    return failed;                   \
  }

int FaultInjector::open(const char* path, int flags, mode_t mode) {
  TSR_INJECT(open, -1);
  return SystemCalls::open(path, flags, mode);
}
int FaultInjector::openat(int dirfd, const char* path, int flags, mode_t mode) {
  TSR_INJECT(openat, -1);
  return SystemCalls::openat(dirfd, path, flags, mode);
}
ssize_t FaultInjector::read(int fd, void* buffer, size_t count) {
  TSR_INJECT(read, -1);
  return SystemCalls::read(fd, buffer, count);
}
ssize_t FaultInjector::pread(int fd, void* buffer, size_t count, off_t offset) {
  TSR_INJECT(pread, -1);
  return SystemCalls::pread(fd, buffer, count, offset);
}
ssize_t FaultInjector::write(int fd, const void* buffer, size_t count) {
  TSR_INJECT(write, -1);
  return SystemCalls::write(fd, buffer, limited(count));
}
ssize_t FaultInjector::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  TSR_INJECT(pwrite, -1);
  return SystemCalls::pwrite(fd, buffer, limited(count), offset);
}
int FaultInjector::fsync(int fd) {
  TSR_INJECT(fsync, -1);
  return SystemCalls::fsync(fd);
}
int FaultInjector::fdatasync(int fd) {
  TSR_INJECT(fdatasync, -1);
  return SystemCalls::fdatasync(fd);
}
int FaultInjector::close(int fd) {
  // A failed close still releases the descriptor, as Linux's does.
  if (int e = hit(Call::close)) {
    SystemCalls::close(fd);
    // Set after the real close, which may change errno itself.
    errno = e;
    return -1;
  }
  return SystemCalls::close(fd);
}
int FaultInjector::rename(const char* from, const char* to) {
  TSR_INJECT(rename, -1);
  return SystemCalls::rename(from, to);
}
int FaultInjector::renameat2(int fromDirfd, const char* from, int toDirfd, const char* to,
                             unsigned int flags) {
  TSR_INJECT(renameat2, -1);
  return SystemCalls::renameat2(fromDirfd, from, toDirfd, to, flags);
}
int FaultInjector::unlink(const char* path) {
  TSR_INJECT(unlink, -1);
  return SystemCalls::unlink(path);
}
int FaultInjector::unlinkat(int dirfd, const char* path, int flags) {
  TSR_INJECT(unlinkat, -1);
  return SystemCalls::unlinkat(dirfd, path, flags);
}
int FaultInjector::link(const char* existing, const char* newPath) {
  TSR_INJECT(link, -1);
  return SystemCalls::link(existing, newPath);
}
int FaultInjector::symlink(const char* target, const char* linkPath) {
  TSR_INJECT(symlink, -1);
  return SystemCalls::symlink(target, linkPath);
}
ssize_t FaultInjector::readlink(const char* path, char* buffer, size_t size) {
  TSR_INJECT(readlink, -1);
  return SystemCalls::readlink(path, buffer, size);
}
char* FaultInjector::realpath(const char* path, char* resolved) {
  TSR_INJECT(realpath, nullptr);
  return SystemCalls::realpath(path, resolved);
}
char* FaultInjector::mkdtemp(char* pathTemplate) {
  TSR_INJECT(mkdtemp, nullptr);
  return SystemCalls::mkdtemp(pathTemplate);
}
int FaultInjector::mkdir(const char* path, mode_t mode) {
  TSR_INJECT(mkdir, -1);
  return SystemCalls::mkdir(path, mode);
}
int FaultInjector::rmdir(const char* path) {
  TSR_INJECT(rmdir, -1);
  return SystemCalls::rmdir(path);
}
int FaultInjector::fstat(int fd, struct stat* out) {
  TSR_INJECT(fstat, -1);
  return SystemCalls::fstat(fd, out);
}
int FaultInjector::stat(const char* path, struct stat* out) {
  TSR_INJECT(stat, -1);
  return SystemCalls::stat(path, out);
}
int FaultInjector::lstat(const char* path, struct stat* out) {
  TSR_INJECT(lstat, -1);
  return SystemCalls::lstat(path, out);
}
int FaultInjector::access(const char* path, int mode) {
  TSR_INJECT(access, -1);
  return SystemCalls::access(path, mode);
}
int FaultInjector::ftruncate(int fd, off_t length) {
  TSR_INJECT(ftruncate, -1);
  return SystemCalls::ftruncate(fd, length);
}
int FaultInjector::fchmod(int fd, mode_t mode) {
  TSR_INJECT(fchmod, -1);
  return SystemCalls::fchmod(fd, mode);
}
int FaultInjector::fchown(int fd, uid_t owner, gid_t group) {
  TSR_INJECT(fchown, -1);
  return SystemCalls::fchown(fd, owner, group);
}
int FaultInjector::futimens(int fd, const struct timespec times[2]) {
  TSR_INJECT(futimens, -1);
  return SystemCalls::futimens(fd, times);
}
int FaultInjector::flock(int fd, int operation) {
  TSR_INJECT(flock, -1);
  return SystemCalls::flock(fd, operation);
}
int FaultInjector::ficlone(int dstFd, int srcFd) {
  TSR_INJECT(ficlone, -1);
  return SystemCalls::ficlone(dstFd, srcFd);
}
ssize_t FaultInjector::copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                                     size_t count, unsigned int flags) {
  TSR_INJECT(copyFileRange, -1);
  return SystemCalls::copyFileRange(inFd, inOffset, outFd, outOffset,
                                    limited(count), flags);
}

void* FaultInjector::mmap(void* address, size_t length, int protection, int flags, int fd,
                         off_t offset) {
  // A nullptr here would not read as a failure, because callers of mmap compare with MAP_FAILED.
  TSR_INJECT(mmap, MAP_FAILED);
  return SystemCalls::mmap(address, length, protection, flags, fd, offset);
}
int FaultInjector::munmap(void* address, size_t length) {
  TSR_INJECT(munmap, -1);
  return SystemCalls::munmap(address, length);
}

int FaultInjector::fstatat(int dirfd, const char* path, struct stat* out, int flags) {
  TSR_INJECT(fstatat, -1);
  return SystemCalls::fstatat(dirfd, path, out, flags);
}
ssize_t FaultInjector::readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  TSR_INJECT(readlinkat, -1);
  return SystemCalls::readlinkat(dirfd, path, buffer, size);
}
DIR* FaultInjector::opendir(const char* path) {
  TSR_INJECT(opendir, nullptr);
  return SystemCalls::opendir(path);
}
DIR* FaultInjector::fdopendir(int fd) {
  // On an injected failure no stream takes over the descriptor, so the caller still has to close
  // it.
  TSR_INJECT(fdopendir, nullptr);
  return SystemCalls::fdopendir(fd);
}
// nullptr also marks the end of a folder, so only errno tells an injected failure from the end,
// and a caller has to clear it beforehand.
struct dirent* FaultInjector::readdir(DIR* dir) {
  TSR_INJECT(readdir, nullptr);
  return SystemCalls::readdir(dir);
}
int FaultInjector::closedir(DIR* dir) {
  // A failed closedir still frees the stream, as glibc's does.
  if (int e = hit(Call::closedir)) {
    SystemCalls::closedir(dir);
    errno = e;
    return -1;
  }
  return SystemCalls::closedir(dir);
}
int FaultInjector::dup(int fd) {
  TSR_INJECT(dup, -1);
  return SystemCalls::dup(fd);
}

#undef TSR_INJECT

}  // namespace tsr::testing
