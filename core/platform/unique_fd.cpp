/*
 * Moves and closes an owned descriptor, with -1 as the empty state that lets release and close be
 * repeated.
 */
#include "core/platform/unique_fd.h"

#include "core/platform/system_calls.h"

namespace tsr {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::close() {
  if (fd_ >= 0) systemCalls().close(fd_);
  fd_ = -1;
}

}  // namespace tsr
