#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/foundation/executor.h"

namespace tsr {

class Scheduler;

// The main thread's executor: a FIFO of jobs plus a timer heap. The host runs
// it from its own loop (eventFd() becomes readable when there is work, then it
// calls drain()); tests and tools pump it with runUntil or drain.
//
// The process has one (shared()); a test makes its own, whose timers may run
// on a ManualScheduler's clock so that time moves only when the test says so.
class MainActor final : public Executor {
 public:
  using Clock = std::chrono::steady_clock;

  static MainActor& shared();

  MainActor();
  // Timers go through the scheduler: a timer's job joins the queue when the
  // scheduler's time reaches it. The scheduler outlives the actor's timers.
  explicit MainActor(Scheduler& timers);
  ~MainActor() override;
  MainActor(const MainActor&) = delete;
  MainActor& operator=(const MainActor&) = delete;

  void enqueue(std::function<void()> job) override;
  // Runs the job on the main thread once the delay has passed (negative or
  // NaN counts as zero). Jobs due at the same time run in the order given.
  void after(double seconds, std::function<void()> job);

  // The thread that pumps the actor; the first thread to pump claims it.
  bool isMainThread() const;
  void bindToCurrentThread();

  // An eventfd that is readable while jobs are waiting.
  int eventFd() const { return eventFd_; }
  // When the host's loop should wake for the next timer; none when no timer waits.
  std::optional<double> secondsUntilNextTimer() const;
  // Runs the jobs and due timers that are ready now; returns how many ran.
  size_t drain();
  // Pumps until done() holds or the timeout passes; true when done() held.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

 private:
  struct Timer {
    Clock::time_point due;
    uint64_t order;
    std::function<void()> job;
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };
  void signal();
  void clearSignal();
  bool takeReady(std::function<void()>& job);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Timer> timers_;  // a heap under Later
  uint64_t nextOrder_ = 0;
  // Read without the lock: every model operation asks whether it is on it.
  std::atomic<std::thread::id> mainThread_;
  int eventFd_ = -1;
  Scheduler* clock_ = nullptr;
};

}  // namespace tsr
