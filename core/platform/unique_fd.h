#pragma once

namespace tsr {

// An owned file descriptor, closed through the system-call seam when dropped
// or replaced. The one owner of descriptors in the core.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now (a failure of close is not reported); idempotent.
  void close();

 private:
  int fd_ = -1;
};

}  // namespace tsr
