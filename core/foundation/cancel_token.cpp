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
  if (node_) node_->cancelled.store(true, std::memory_order_release);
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
