#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tsr {

// The one seam under every file-system call of the core. Each member behaves
// exactly like the POSIX call of the same name (returns -1 or nullptr and sets
// errno on failure); the base class makes the real calls. Tests derive from it
// to fail any call with any errno, shorten transfers or interrupt them.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int open(const char* path, int flags, mode_t mode = 0);
  virtual int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
  virtual ssize_t read(int fd, void* buffer, size_t count);
  virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t write(int fd, const void* buffer, size_t count);
  virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  virtual int close(int fd);
  virtual int dup(int fd);

  virtual int rename(const char* from, const char* to);
  virtual int renameat2(int fromDirfd, const char* from, int toDirfd, const char* to,
                        unsigned int flags);
  virtual int unlink(const char* path);
  virtual int unlinkat(int dirfd, const char* path, int flags);
  virtual int link(const char* existing, const char* newPath);
  virtual int symlink(const char* target, const char* linkPath);
  virtual ssize_t readlink(const char* path, char* buffer, size_t size);
  // Like realpath(3) with a caller buffer of PATH_MAX bytes (never allocates).
  virtual char* realpath(const char* path, char* resolved);

  virtual char* mkdtemp(char* pathTemplate);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int rmdir(const char* path);

  virtual int fstat(int fd, struct stat* out);
  virtual int stat(const char* path, struct stat* out);
  virtual int lstat(const char* path, struct stat* out);
  virtual int access(const char* path, int mode);
  virtual int fstatat(int dirfd, const char* path, struct stat* out, int flags);
  virtual ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size);

  // Folder listings; readdir answers nullptr at the end with errno untouched.
  virtual DIR* opendir(const char* path);
  virtual DIR* fdopendir(int fd);
  virtual struct dirent* readdir(DIR* dir);
  virtual int closedir(DIR* dir);

  virtual int ftruncate(int fd, off_t length);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  virtual int futimens(int fd, const struct timespec times[2]);
  virtual int flock(int fd, int operation);

  // ioctl(dst, FICLONE, src): a copy that shares the source's blocks.
  virtual int ficlone(int dstFd, int srcFd);
  virtual ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                                size_t count, unsigned int flags);

  // Answers MAP_FAILED on failure, as mmap(2) does.
  virtual void* mmap(void* address, size_t length, int protection, int flags, int fd,
                     off_t offset);
  virtual int munmap(void* address, size_t length);
};

// The calls in force for the whole process: the real ones unless a
// ScopedSystemCalls is alive. Any thread.
SystemCalls& systemCalls();

// Puts `calls` in force until destroyed, then restores what was there. Scopes
// nest; the caller keeps `calls` alive for the scope's lifetime.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(SystemCalls& calls);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls* previous_;
};

}  // namespace tsr
