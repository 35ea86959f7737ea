/*
 * Implements cancellation as a chain of nodes in which a child points to its parent and a parent
 * knows nothing of its children. So isCancelled walks upwards, and onCancel lists its action at
 * each level on the way up, where a cancel at that level finds it. A node's lock guards its action
 * list. CancelScope swaps the thread's current token in and out.
 */
#include "core/foundation/cancel_token.h"

namespace tsr {

namespace {
thread_local CancelToken tlsToken;
}  // namespace

CancelToken CancelToken::make() { return CancelToken(std::make_shared<Node>()); }

CancelToken CancelToken::child() const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  return CancelToken(std::move(node));
}

void CancelToken::cancel() const {
  if (!node_) return;
  decltype(Node::actions) actions;
  {
    std::lock_guard guard(node_->lock);
    // Set under the lock that onCancel holds while it checks the flag and adds its action: an
    // action is either in the list taken here or its onCancel sees the flag.
    node_->cancelled.store(true, std::memory_order_release);
    actions.swap(node_->actions);
  }
  // Outside the lock: an action may drop its own registration.
  for (auto& [id, action] : actions) (*action)();
}

CancelRegistration CancelToken::onCancel(std::function<void()> action) const {
  CancelRegistration registration;
  if (!node_) return registration;  // never cancelled
  // One action shared by every level, run by whichever level is cancelled first.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // With a child and its parent both listing the action, cancelling one and then the other calls
  // it once.
  auto shared = std::make_shared<std::function<void()>>(
      [once, action = std::move(action)] {
        if (!once->exchange(true)) action();
      });
  bool cancelled = false;
  for (std::shared_ptr<Node> n = node_; n; n = n->parent) {
    std::lock_guard guard(n->lock);
    if (n->cancelled.load(std::memory_order_acquire)) {
      cancelled = true;
      break;
    }
    const uint64_t id = n->nextId++;
    n->actions.emplace_back(id, shared);
    registration.entries_.emplace_back(n, id);
  }
  if (cancelled) {
    // Levels below the cancelled one may already list the action, so those entries are withdrawn
    // before it runs here.
    registration.reset();
    (*shared)();
  }
  return registration;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    entries_ = std::move(other.entries_);
    other.entries_.clear();
  }
  return *this;
}

void CancelRegistration::reset() {
  for (auto& [node, id] : entries_) {
    std::lock_guard guard(node->lock);
    auto& actions = node->actions;
    // The id may be gone already, since cancel() empties the list; then nothing is erased.
    for (auto it = actions.begin(); it != actions.end(); ++it) {
      if (it->first == id) {
        actions.erase(it);
        break;
      }
    }
  }
  entries_.clear();
}

bool CancelToken::isCancelled() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancelled.load(std::memory_order_acquire)) return true;
  }
  return false;
}

CancelToken currentCancel() { return tlsToken; }

CancelScope::CancelScope(CancelToken token) : previous_(std::move(tlsToken)) {
  tlsToken = std::move(token);
}

CancelScope::~CancelScope() { tlsToken = std::move(previous_); }

}  // namespace tsr
