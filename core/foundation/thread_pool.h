#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/executor.h"

namespace tsr {

// The processors this process may run on (sched_getaffinity, so taskset limits it).
int usableProcessorCount();

// Background threads running jobs first in, first out.
class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool() override;

  // The process-wide pool, sized to the usable processors. Never destroyed,
  // so work still running at exit never touches a dead pool.
  static ThreadPool& shared();
  // The process-wide lane for file and network work, apart from the compute
  // pool so that short syncs never wait behind long scans. Never destroyed.
  static ThreadPool& io();

  void enqueue(std::function<void()> job) override;
  int concurrency() const override { return static_cast<int>(threads_.size()); }

  // Waits until no job is queued or running, at most `seconds`; whether it
  // got there. A program calls it before it exits, so that no job still
  // runs while the process's statics are torn down.
  bool waitUntilIdle(double seconds);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A pool for tests: jobs run only when the test says so, on the test's thread,
// so interleavings are deterministic.
class ManualPool final : public Executor {
 public:
  explicit ManualPool(int concurrency = 4) : concurrency_(concurrency) {}

  void enqueue(std::function<void()> job) override;
  int concurrency() const override { return concurrency_; }

  // Runs the oldest job; false when there was none.
  bool runOne();
  // Runs jobs until none is left, including jobs they enqueue; returns how many ran.
  size_t runAll();
  size_t pending() const;

 private:
  int concurrency_;
  mutable std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace tsr
