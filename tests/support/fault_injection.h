#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/platform/system_calls.h"

namespace tsr::testing {

enum class Call {
  open, openat, read, pread, write, pwrite, fsync, fdatasync, close,
  rename, renameat2, unlink, unlinkat, link, symlink, readlink, realpath,
  mkdtemp, mkdir, rmdir, fstat, stat, lstat, access,
  ftruncate, fchmod, fchown, futimens, flock, ficlone, copyFileRange, mmap, munmap,
  fstatat, readlinkat, opendir, fdopendir, readdir, closedir, dup,
};

std::string_view callName(Call call);

// Puts itself in force for its lifetime (see ScopedSystemCalls): records every
// system call the core makes and fails, shortens or interrupts chosen ones.
// Calls that no rule picks go to the real system. Thread-safe.
class FaultInjector : public SystemCalls {
 public:
  FaultInjector();
  ~FaultInjector() override;

  // Counting from now, the nth call (1-based) of `call` and the `times` - 1
  // after it fail with `errnoValue` (times < 0: every one from the nth on).
  FaultInjector& fail(Call call, int errnoValue, int nth = 1, int times = 1);
  // The call at `index` (0-based, every kind counted, from construction) fails.
  FaultInjector& failAt(std::size_t index, int errnoValue);
  // write, pwrite and copyFileRange move at most `maxBytes` per call.
  FaultInjector& limitWrites(std::size_t maxBytes);

  // The calls made so far, in order.
  std::vector<Call> calls() const;
  int count(Call call) const;

  int open(const char* path, int flags, mode_t mode) override;
  int openat(int dirfd, const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, size_t count) override;
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t write(int fd, const void* buffer, size_t count) override;
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int renameat2(int fromDirfd, const char* from, int toDirfd, const char* to,
                unsigned int flags) override;
  int unlink(const char* path) override;
  int unlinkat(int dirfd, const char* path, int flags) override;
  int link(const char* existing, const char* newPath) override;
  int symlink(const char* target, const char* linkPath) override;
  ssize_t readlink(const char* path, char* buffer, size_t size) override;
  char* realpath(const char* path, char* resolved) override;
  char* mkdtemp(char* pathTemplate) override;
  int mkdir(const char* path, mode_t mode) override;
  int rmdir(const char* path) override;
  int fstat(int fd, struct stat* out) override;
  int stat(const char* path, struct stat* out) override;
  int lstat(const char* path, struct stat* out) override;
  int access(const char* path, int mode) override;
  int ftruncate(int fd, off_t length) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t owner, gid_t group) override;
  int futimens(int fd, const struct timespec times[2]) override;
  int flock(int fd, int operation) override;
  int ficlone(int dstFd, int srcFd) override;
  ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t count,
                        unsigned int flags) override;
  void* mmap(void* address, size_t length, int protection, int flags, int fd,
             off_t offset) override;
  int munmap(void* address, size_t length) override;
  int fstatat(int dirfd, const char* path, struct stat* out, int flags) override;
  ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) override;
  DIR* opendir(const char* path) override;
  DIR* fdopendir(int fd) override;
  struct dirent* readdir(DIR* dir) override;
  int closedir(DIR* dir) override;
  int dup(int fd) override;

 private:
  struct Rule {
    Call call;
    int errnoValue;
    int skip;   // calls of this kind still let through
    int times;  // failures left; negative: unlimited
  };

  // Records the call; the errno it must fail with, or 0.
  int hit(Call call);
  std::size_t limited(std::size_t count) const;

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<Rule> rules_;
  std::vector<std::pair<std::size_t, int>> indexed_;
  std::size_t writeLimit_ = 0;
  ScopedSystemCalls scope_;
};

}  // namespace tsr::testing
