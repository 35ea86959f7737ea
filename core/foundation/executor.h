#pragma once

#include <functional>

namespace tsr {

// Something that runs jobs: the main actor, a thread pool, a manual pool.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the job later, on one of this executor's threads. Any thread.
  virtual void enqueue(std::function<void()> job) = 0;
  // How many jobs it can run at once (helpers a parallel map may ask for).
  virtual int concurrency() const { return 1; }
};

// The executor running the current job on this thread, or null on a thread
// that no executor owns.
Executor* currentExecutor();

// Marks this thread as running jobs of the given executor for its lifetime.
class ExecutorScope {
 public:
  explicit ExecutorScope(Executor* executor);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  Executor* previous_;
};

}  // namespace tsr
