#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tsr {

class CancelRegistration;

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

  // Calls action once when this token or an ancestor is cancelled (at once,
  // on this thread, when it already is), on the thread that cancels, until
  // the registration is dropped. So an awaiter can stop waiting; the action
  // must be short and must not wait for the registration's owner.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> action) const;

 private:
  friend class CancelRegistration;
  struct Node {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<Node> parent;
    std::mutex lock;
    uint64_t nextId = 0;
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> actions;
  };
  explicit CancelToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// What onCancel gives: unregisters its action when dropped.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  ~CancelRegistration() { reset(); }
  void reset();

 private:
  friend class CancelToken;
  // The action sits in the list of the token and of each ancestor.
  std::vector<std::pair<std::shared_ptr<CancelToken::Node>, uint64_t>> entries_;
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
