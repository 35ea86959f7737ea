/*
 * Keeps a per-thread pointer to the current executor; nested scopes restore the previous one, so
 * they must end innermost first.
 */
#include "core/foundation/executor.h"

namespace tsr {

namespace {
thread_local Executor* tlsExecutor = nullptr;
}  // namespace

Executor* currentExecutor() { return tlsExecutor; }

ExecutorScope::ExecutorScope(Executor* executor) : previous_(tlsExecutor) {
  tlsExecutor = executor;
}

ExecutorScope::~ExecutorScope() { tlsExecutor = previous_; }

}  // namespace tsr
