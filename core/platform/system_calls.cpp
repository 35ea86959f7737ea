/*
 * Forwards each file-system call to the system and decides which SystemCalls object the process
 * uses. The forwarding members hold no state and retry nothing, so EINTR and short transfers reach
 * the caller unchanged. systemCalls() reads one atomic pointer, which starts at the real calls;
 * ScopedSystemCalls swaps it and later puts the old one back. The pointer is shared by all
 * threads, so a scope opened in one changes the calls of the others too.
 */
#include "core/platform/system_calls.h"

#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace tsr {

// The leading :: matters in these members: without it the name would find the member itself and
// recurse without end.
int SystemCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemCalls::openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
ssize_t SystemCalls::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t SystemCalls::pread(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t SystemCalls::write(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}
ssize_t SystemCalls::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
int SystemCalls::fsync(int fd) { return ::fsync(fd); }
int SystemCalls::fdatasync(int fd) { return ::fdatasync(fd); }
int SystemCalls::close(int fd) { return ::close(fd); }

int SystemCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
// By `flags` it can refuse to replace an existing target (RENAME_NOREPLACE) or swap two names
// (RENAME_EXCHANGE), which plain rename cannot.
int SystemCalls::renameat2(int fromDirfd, const char* from, int toDirfd, const char* to,
                           unsigned int flags) {
  return ::renameat2(fromDirfd, from, toDirfd, to, flags);
}
int SystemCalls::unlink(const char* path) { return ::unlink(path); }
int SystemCalls::unlinkat(int dirfd, const char* path, int flags) {
  return ::unlinkat(dirfd, path, flags);
}
int SystemCalls::link(const char* existing, const char* newPath) {
  return ::link(existing, newPath);
}
int SystemCalls::symlink(const char* target, const char* linkPath) {
  return ::symlink(target, linkPath);
}
// The text is not null-terminated: its length is the answer, and a length equal to `size` may mean
// it was cut.
ssize_t SystemCalls::readlink(const char* path, char* buffer, size_t size) {
  return ::readlink(path, buffer, size);
}
char* SystemCalls::realpath(const char* path, char* resolved) {
  return resolved ? ::realpath(path, resolved) : nullptr;
}

// Writes the random tail over the final XXXXXX in place, so the template must be writable memory,
// not a literal.
char* SystemCalls::mkdtemp(char* pathTemplate) { return ::mkdtemp(pathTemplate); }
int SystemCalls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int SystemCalls::rmdir(const char* path) { return ::rmdir(path); }

int SystemCalls::fstat(int fd, struct stat* out) { return ::fstat(fd, out); }
int SystemCalls::stat(const char* path, struct stat* out) { return ::stat(path, out); }
int SystemCalls::lstat(const char* path, struct stat* out) { return ::lstat(path, out); }
int SystemCalls::access(const char* path, int mode) { return ::access(path, mode); }

int SystemCalls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemCalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemCalls::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int SystemCalls::futimens(int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
}
int SystemCalls::flock(int fd, int operation) { return ::flock(fd, operation); }

// The destination is the descriptor acted on and the source its argument, the reverse of
// copyFileRange's order.
int SystemCalls::ficlone(int dstFd, int srcFd) { return ::ioctl(dstFd, FICLONE, srcFd); }
// May copy less than `count`. A non-null offset is advanced in place of that descriptor's own
// position.
ssize_t SystemCalls::copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                                   size_t count, unsigned int flags) {
  return ::copy_file_range(inFd, inOffset, outFd, outOffset, count, flags);
}

int SystemCalls::fstatat(int dirfd, const char* path, struct stat* out, int flags) {
  return ::fstatat(dirfd, path, out, flags);
}
ssize_t SystemCalls::readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  return ::readlinkat(dirfd, path, buffer, size);
}
// The copy does not inherit close-on-exec, even when `fd` has it.
int SystemCalls::dup(int fd) { return ::dup(fd); }
DIR* SystemCalls::opendir(const char* path) { return ::opendir(path); }
// On success the stream owns `fd` and closedir closes it; on failure it stays with the caller.
DIR* SystemCalls::fdopendir(int fd) { return ::fdopendir(fd); }
struct dirent* SystemCalls::readdir(DIR* dir) { return ::readdir(dir); }
int SystemCalls::closedir(DIR* dir) { return ::closedir(dir); }

void* SystemCalls::mmap(void* address, size_t length, int protection, int flags, int fd,
                        off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}
int SystemCalls::munmap(void* address, size_t length) { return ::munmap(address, length); }

namespace {

// Never destroyed: a mapping or descriptor that outlives main (a detached
// thread's, a static's) still unmaps and closes through the seam at exit.
SystemCalls& realCalls() {
  static SystemCalls* const calls = new SystemCalls;
  return *calls;
}

// A static inside a function is set up on first use, so even another file's static initialiser
// finds the real calls in place.
std::atomic<SystemCalls*>& current() {
  static std::atomic<SystemCalls*> calls{&realCalls()};
  return calls;
}

}  // namespace

// Acquire pairs with the release in the scope's exchange: a thread that sees the new pointer also
// sees the object behind it fully built.
SystemCalls& systemCalls() { return *current().load(std::memory_order_acquire); }

ScopedSystemCalls::ScopedSystemCalls(SystemCalls& calls)
    : previous_(current().exchange(&calls, std::memory_order_acq_rel)) {}

// Stores without looking at what is in force, so scopes must end in reverse order. With A opened
// before B, B restores A's calls and A the real ones; ended the other way round, B would put A's
// calls back after A is gone.
ScopedSystemCalls::~ScopedSystemCalls() { current().store(previous_, std::memory_order_release); }

}  // namespace tsr
