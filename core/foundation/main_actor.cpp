/*
 * Runs jobs in arrival order on one thread: any thread may enqueue, and the pumping thread takes
 * them out one by one under lock_ and runs them with it released. Delayed jobs wait in a heap, or
 * on the given Scheduler, and join the queue's tail when due. drain() serves a host loop watching
 * the eventfd, while runUntil() blocks on the condition variable.
 */
#include "core/foundation/main_actor.h"

#include "core/foundation/scheduler.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tsr {

MainActor::MainActor() { eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

MainActor::MainActor(Scheduler& timers) : MainActor() { clock_ = &timers; }

MainActor::~MainActor() {
  if (eventFd_ >= 0) ::close(eventFd_);
}

MainActor& MainActor::shared() {
  // Never deleted, so it outlasts the destruction of static objects at exit.
  static MainActor* actor = new MainActor();
  return *actor;
}

void MainActor::signal() {
  if (eventFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
  }
  wake_.notify_all();
}

void MainActor::clearSignal() {
  if (eventFd_ >= 0) {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(eventFd_, &value, sizeof value);
  }
}

void MainActor::enqueue(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  signal();
}

void MainActor::after(double seconds, std::function<void()> job) {
  if (!(seconds > 0)) seconds = 0;  // negative and NaN
  if (clock_ != nullptr) {
    // The returned task is dropped: these timers are never cancelled.
    clock_->schedule(seconds, [this, job = std::move(job)]() mutable { enqueue(std::move(job)); });
    return;
  }
  // The cap keeps the conversion to integer ticks in range: 1e9 seconds is 1e18 nanoseconds, below
  // the 64-bit limit of about 9.2e18.
  auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
  {
    std::lock_guard guard(lock_);
    timers_.push_back(Timer{Clock::now() + delay, nextOrder_++, std::move(job)});
    std::push_heap(timers_.begin(), timers_.end(), Later{});
  }
  // Nothing may be due yet, but a sleeping loop must wake to work out its next deadline again.
  signal();
}

std::optional<double> MainActor::secondsUntilNextTimer() const {
  std::lock_guard guard(lock_);
  if (timers_.empty()) return std::nullopt;
  return std::max(0.0, std::chrono::duration<double>(timers_.front().due - Clock::now()).count());
}

bool MainActor::isMainThread() const {
  return mainThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void MainActor::bindToCurrentThread() {
  std::lock_guard guard(lock_);
  mainThread_.store(std::this_thread::get_id(), std::memory_order_release);
}

bool MainActor::takeReady(std::function<void()>& job) {
  std::lock_guard guard(lock_);
  // A default id means no thread has claimed the actor, so the first to pump becomes the main
  // thread.
  if (mainThread_.load(std::memory_order_relaxed) == std::thread::id()) {
    mainThread_.store(std::this_thread::get_id(), std::memory_order_release);
  }
  // Due timers join the FIFO first, so a timer never overtakes older jobs.
  auto now = Clock::now();
  while (!timers_.empty() && timers_.front().due <= now) {
    std::pop_heap(timers_.begin(), timers_.end(), Later{});
    jobs_.push_back(std::move(timers_.back().job));
    timers_.pop_back();
  }
  if (jobs_.empty()) return false;
  job = std::move(jobs_.front());
  jobs_.pop_front();
  return true;
}

size_t MainActor::drain() {
  // Cleared before the queue is read: a job arriving later raises the signal again, whereas
  // clearing afterwards could swallow its wake-up.
  clearSignal();
  ExecutorScope scope(this);
  size_t ran = 0;
  std::function<void()> job;
  // Only what is ready now: jobs enqueued meanwhile wait for the next turn.
  size_t budget;
  {
    std::lock_guard guard(lock_);
    // An upper limit, as timers not yet due count too. With one job that enqueues itself again and
    // no timers it is 1, so the job runs once and control returns to the host.
    budget = jobs_.size() + timers_.size();
  }
  while (ran < budget && takeReady(job)) {
    job();
    // Destroys the captures while the lock is free. Left to the next takeReady(), they would be
    // destroyed under lock_, and a destructor that enqueues here would deadlock.
    job = nullptr;
    ++ran;
  }
  bool more;
  {
    std::lock_guard guard(lock_);
    more = !jobs_.empty() || (!timers_.empty() && timers_.front().due <= Clock::now());
  }
  // The eventfd was cleared at the start, so leftover work has to raise it again.
  if (more) signal();
  return ran;
}

bool MainActor::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::min(timeoutSeconds, 1e6)));
  ExecutorScope scope(this);
  std::function<void()> job;
  for (;;) {
    while (takeReady(job)) {
      job();
      job = nullptr;
      // Checked after each job, so jobs behind the one that met the condition stay queued.
      if (done()) return true;
    }
    if (done()) return true;
    std::unique_lock guard(lock_);
    auto wakeAt = deadline;
    if (!timers_.empty()) wakeAt = std::min(wakeAt, timers_.front().due);
    // done() may turn true on another thread without any job for us, so look again soon.
    wakeAt = std::min(wakeAt, Clock::now() + std::chrono::milliseconds(2));
    if (Clock::now() >= deadline) {
      // done() is the caller's code and may enqueue here, which needs lock_.
      guard.unlock();
      return done();
    }
    wake_.wait_until(guard, wakeAt, [&] {
      return !jobs_.empty() || (!timers_.empty() && timers_.front().due <= Clock::now());
    });
  }
}

}  // namespace tsr
