/*
 * Forwards file operations to the real SystemCalls after counting each one in tick(), which ends
 * the process when the count reaches the chosen number. The overrides share one count, so k is a
 * position in the whole sequence of calls, whatever their kind. With k at 0 the process is not
 * killed, and count() then tells how many points there are to try.
 */
#pragma once

// A crash at a chosen point: kills the process (SIGKILL) at its k-th system
// call that changes or syncs a file, for tests that fork a child to die there.

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/platform/system_calls.h"

namespace tsr::testing {

class KillAt final : public SystemCalls {
 public:
  explicit KillAt(int k) : k_(k) {}
  int open(const char* p, int f, mode_t m) override { tick(); return SystemCalls::open(p, f, m); }
  int openat(int d, const char* p, int f, mode_t m) override {
    tick();
    return SystemCalls::openat(d, p, f, m);
  }
  ssize_t write(int fd, const void* b, size_t c) override { tick(); return SystemCalls::write(fd, b, c); }
  ssize_t pwrite(int fd, const void* b, size_t c, off_t o) override {
    tick();
    return SystemCalls::pwrite(fd, b, c, o);
  }
  int fsync(int fd) override { tick(); return SystemCalls::fsync(fd); }
  int fdatasync(int fd) override { tick(); return SystemCalls::fdatasync(fd); }
  int close(int fd) override { tick(); return SystemCalls::close(fd); }
  int rename(const char* a, const char* b) override { tick(); return SystemCalls::rename(a, b); }
  int renameat2(int d1, const char* a, int d2, const char* b, unsigned int f) override {
    tick();
    return SystemCalls::renameat2(d1, a, d2, b, f);
  }
  int unlink(const char* p) override { tick(); return SystemCalls::unlink(p); }
  int unlinkat(int d, const char* p, int f) override { tick(); return SystemCalls::unlinkat(d, p, f); }
  int mkdir(const char* p, mode_t m) override { tick(); return SystemCalls::mkdir(p, m); }
  char* mkdtemp(char* t) override { tick(); return SystemCalls::mkdtemp(t); }
  int rmdir(const char* p) override { tick(); return SystemCalls::rmdir(p); }
  int ftruncate(int fd, off_t l) override { tick(); return SystemCalls::ftruncate(fd, l); }
  int fchmod(int fd, mode_t m) override { tick(); return SystemCalls::fchmod(fd, m); }
  int futimens(int fd, const struct timespec t[2]) override { tick(); return SystemCalls::futimens(fd, t); }
  int flock(int fd, int o) override { tick(); return SystemCalls::flock(fd, o); }
  int ficlone(int a, int b) override { tick(); return SystemCalls::ficlone(a, b); }
  ssize_t copyFileRange(int i, off_t* io, int o, off_t* oo, size_t c, unsigned int f) override {
    tick();
    return SystemCalls::copyFileRange(i, io, o, oo, c, f);
  }

  // The calls counted so far.
  int count() const { return count_; }

 private:
  // Runs ahead of the forwarded call, so the k-th call itself has no effect: with k = 3, two calls
  // have been made and the third never starts. SIGKILL cannot be caught, so no destructor or exit
  // handler tidies up.
  void tick() {
    if (++count_ == k_) ::kill(::getpid(), SIGKILL);
  }
  int k_;
  // Atomic, so that calls from several threads get a number each and just one of them matches k_.
  std::atomic<int> count_{0};
};

}  // namespace tsr::testing
