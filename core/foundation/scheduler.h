#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tsr {

// A scheduled action that can be cancelled.
class ScheduledTask {
 public:
  virtual ~ScheduledTask() = default;
  virtual void cancel() = 0;
};

// The task of both schedulers: a flag that can only be set.
class CancelFlag final : public ScheduledTask {
 public:
  void cancel() override;
  bool cancelled() const;

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

// Runs an action on the main thread after a delay (negative counts as zero).
// The action runs at most once, and not at all if cancelled first.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual std::shared_ptr<ScheduledTask> schedule(double after, std::function<void()> action) = 0;
};

class MainActor;

// The real scheduler, on a main actor's timers (the process's by default).
class MainQueueScheduler final : public Scheduler {
 public:
  MainQueueScheduler();
  explicit MainQueueScheduler(MainActor& main) : main_(&main) {}
  std::shared_ptr<ScheduledTask> schedule(double after, std::function<void()> action) override;

 private:
  MainActor* main_;
};

// A clock advanced by hand, for testing timing without waiting.
class ManualScheduler final : public Scheduler {
 public:
  std::shared_ptr<ScheduledTask> schedule(double after, std::function<void()> action) override;
  // Runs, in due order (ties in scheduling order), every action due by
  // time + step, including actions scheduled meanwhile; then time = time + step.
  void advance(double by);

  double time() const { return time_; }
  size_t pendingCount() const { return pending_.size(); }

 private:
  struct Entry {
    double due;
    int64_t order;
    std::shared_ptr<CancelFlag> flag;
    std::function<void()> action;
  };

  double time_ = 0;
  int64_t nextOrder_ = 0;
  std::vector<Entry> pending_;
};

}  // namespace tsr
