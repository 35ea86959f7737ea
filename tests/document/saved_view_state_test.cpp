/*
 * Checks the holder of a pending save, the id of its record and a file's bookmark: cancelling
 * drops the task before its timer fires, a failed write clears the id only if it is still the
 * current one, and a bookmark answers only for the path it was kept under.
 */
#include "core/document/saved_view_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/foundation/scheduler.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

TEST(SavedViewStateTest, CancellingThePendingSaveStopsItsTimer) {
  tsr::testing::ManualRuntime rt;
  ManualScheduler scheduler;
  SavedViewState state(rt.main, rt.io);
  EXPECT_FALSE(state.cancelSave());  // nothing pending

  bool saved = false;
  state.schedule(scheduler.schedule(1.0, [&] { saved = true; }));
  EXPECT_TRUE(state.cancelSave());
  EXPECT_EQ(state.saveTask(), nullptr);
  scheduler.advance(2.0);
  EXPECT_FALSE(saved);
}

TEST(SavedViewStateTest, AFailedWriteGivesUpOnlyItsOwnID) {
  tsr::testing::ManualRuntime rt;
  SavedViewState state(rt.main, rt.io);
  state.keepID("B");
  state.writeFailed("A");  // an older record: a later save took another id
  EXPECT_EQ(state.id(), "B");
  state.writeFailed("B");
  EXPECT_FALSE(state.id().has_value());
}

TEST(SavedViewStateTest, TheBookmarkIsKeptForItsFileOnly) {
  tsr::testing::ManualRuntime rt;
  SavedViewState state(rt.main, rt.io);
  EXPECT_FALSE(state.bookmark("/a.csv").has_value());
  state.keepBookmark("/a.csv", std::nullopt);  // a failed bookmark is kept too
  // The outer optional says whether the path has an answer, the inner one whether that answer
  // holds bytes; a kept failure reads as known but empty.
  ASSERT_TRUE(state.bookmark("/a.csv").has_value());
  EXPECT_FALSE(state.bookmark("/a.csv")->has_value());
  state.keepBookmark("/b.csv", std::vector<uint8_t>{1, 2});
  EXPECT_FALSE(state.bookmark("/a.csv").has_value());  // the file moved
  EXPECT_EQ(state.bookmark("/b.csv"), SavedViewState::Bookmark(std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace tsr
