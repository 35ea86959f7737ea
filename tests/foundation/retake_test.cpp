/*
 * Runs a coroutine that holds its model weakly while background work is pending, then calls retake
 * for a strong reference on the main actor. The tests leave the model alone, close it or release
 * it during the wait, and retake must refuse in the last two cases. A strong reference held across
 * the wait would keep a released model alive, which the expired check would show.
 */
#include "core/foundation/retake.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/foundation/run_cancellable.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

struct Model {
  bool closed = false;
  int applied = 0;
  bool isClosed() const { return closed; }
};

struct Plain {
  int applied = 0;
};

// Awaits background work holding the model weakly, then applies on main.
template <typename M>
Task<void> work(std::weak_ptr<M> weak, tsr::testing::ManualRuntime& rt, bool& onMain) {
  Task<int> background = runCancellable([] { return 1; }, rt.compute);
  int value = co_await background;
  std::shared_ptr<M> self;
  // self may be used only after a true result. On false the coroutine returns normally, so its
  // task still becomes ready.
  if (!co_await retake(weak, self, rt.main)) co_return;
  onMain = currentExecutor() == &rt.main;
  self->applied += value;
}

TEST(RetakeTest, GivesTheModelOnTheMainActorOrNothingWhenItIsGoneOrClosed) {
  enum class End { alive, gone, closed };
  for (End end : {End::alive, End::gone, End::closed}) {
    tsr::testing::ManualRuntime rt;
    auto model = std::make_shared<Model>();
    std::weak_ptr<Model> weak = model;
    bool onMain = false;
    Task<void> t;
    rt.main.enqueue([&] { t = work(weak, rt, onMain); });
    rt.main.drain();
    if (end == End::closed) model->closed = true;
    auto kept = model;
    // Two strong references exist by now, model and kept, and both must go for the weak pointer to
    // expire.
    if (end == End::gone) {
      kept.reset();
      model.reset();
    }
    // The pending work held no strong reference.
    EXPECT_EQ(weak.expired(), end == End::gone);
    rt.settle();
    EXPECT_TRUE(t.isReady());
    if (end == End::alive) {
      EXPECT_TRUE(onMain);
      EXPECT_EQ(model->applied, 1);
    } else if (end == End::closed) {
      EXPECT_EQ(model->applied, 0);
    }
  }
  // A model without isClosed() is only checked for being there.
  tsr::testing::ManualRuntime rt;
  auto plain = std::make_shared<Plain>();
  bool onMain = false;
  Task<void> t;
  // The weak_ptr is spelled out because M cannot be deduced from a shared_ptr argument.
  rt.main.enqueue([&] { t = work(std::weak_ptr<Plain>(plain), rt, onMain); });
  rt.settle();
  EXPECT_EQ(plain->applied, 1);
}

}  // namespace
}  // namespace tsr
