#pragma once

#include <atomic>
#include <exception>
#include <memory>

namespace tsr {

// Sticky cancellation shared by a task and its children: a child is cancelled
// when it or any ancestor is. A default token is never cancelled.
class CancelToken {
 public:
  CancelToken() = default;
  // A fresh token with no parent.
  static CancelToken make();

  // A new token that is cancelled with this one (and alone when cancelled itself).
  CancelToken child() const;
  void cancel() const;
  bool isCancelled() const;
  bool operator==(const CancelToken& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<Node> parent;
  };
  explicit CancelToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// The token of the task running on this thread; what synchronous loops poll
// ("is the current task cancelled"). A default token outside any task.
CancelToken currentCancel();

// Makes a token current on this thread for its lifetime.
class CancelScope {
 public:
  explicit CancelScope(CancelToken token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelToken previous_;
};

}  // namespace tsr

namespace tsr {

// Thrown only where an operation is documented to stop with a cancellation
// error rather than return a partial result. Never an AppError.
struct CancellationError : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace tsr
