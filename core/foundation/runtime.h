#pragma once

#include "core/foundation/executor.h"
#include "core/foundation/main_actor.h"

namespace tsr {

// Where a model and the work it starts run: the main actor the model lives
// on, the compute pool for chunked scans and sorts, and a separate lane for
// file and network work, so that a journal or working-copy sync never queues
// behind sort chunks. Passed to the models and to everything that spawns
// work; a test passes manual executors and orders every job itself.
class Runtime {
 public:
  Runtime(MainActor& main, Executor& compute, Executor& io) : main_(&main), compute_(&compute), io_(&io) {}
  // The process's: MainActor::shared(), ThreadPool::shared() and ThreadPool::io().
  static Runtime shared();

  MainActor& main() const { return *main_; }
  Executor& compute() const { return *compute_; }
  Executor& io() const { return *io_; }

 private:
  MainActor* main_;
  Executor* compute_;
  Executor* io_;
};

}  // namespace tsr
