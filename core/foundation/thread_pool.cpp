/*
 * Runs queued jobs on a fixed set of threads, and offers a second pool whose jobs run only when
 * the caller asks. In the threaded pool a job passes from enqueue through a deque to whichever
 * worker takes it first, and running_ goes up in the same locked step that takes it, so the pool
 * never looks idle between queue and call. Destruction sets stopping_, and the workers empty the
 * queue before they end.
 */
#include "core/foundation/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace tsr {

int usableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call can fail where the kernel's mask is larger than cpu_set_t; the fallback may itself
  // report 0, hence its floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(int threads) {
  threads = std::max(threads, 1);
  threads_.reserve(threads);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool* pool = new ThreadPool(usableProcessorCount());
  return *pool;
}

ThreadPool& ThreadPool::io() {
  // Blocking calls, not processor work: a few threads whatever the machine.
  static ThreadPool* pool = new ThreadPool(4);
  return *pool;
}

void ThreadPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  ExecutorScope scope(this);
  for (;;) {
    {
      std::function<void()> job;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
      }
      job();
    }  // what the job holds goes before it counts as done
    std::lock_guard guard(lock_);
    // Tested under the lock, so a job queued meanwhile keeps waitUntilIdle waiting.
    if (--running_ == 0 && jobs_.empty()) idle_.notify_all();
  }
}

bool ThreadPool::waitUntilIdle(double seconds) {
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, std::chrono::duration<double>(seconds),
                        [this] { return running_ == 0 && jobs_.empty(); });
}

void ManualPool::enqueue(std::function<void()> job) {
  std::lock_guard guard(lock_);
  jobs_.push_back(std::move(job));
}

bool ManualPool::runOne() {
  std::function<void()> job;
  {
    std::lock_guard guard(lock_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  // The lock is free by now, so the job may enqueue more, which runAll then picks up.
  ExecutorScope scope(this);
  job();
  return true;
}

size_t ManualPool::runAll() {
  size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

size_t ManualPool::pending() const {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

}  // namespace tsr
