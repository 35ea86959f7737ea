// How a tabs model ends its documents, forgets a deleted draft's tabs and
// waits for its chain of file writes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

// Writes the name of each document that reports document_closed.
class ClosingLog final : public Telemetry {
 public:
  // Keeps a pointer to the caller's list, so the list has to outlive every document that holds
  // this log.
  ClosingLog(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(&log) {}
  // All other events are dropped, so the list holds closings only.
  void track(std::string_view event, const TelemetryProperties&) override {
    if (event == "document_closed") log_->push_back(name_);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct ThreeTabs {
  ManualServices services;
  // Declared before the tabs and so destroyed after them; the logs inside the documents point to
  // this list.
  std::vector<std::string> closed;
  std::shared_ptr<TabsModel> tabs;

  std::shared_ptr<DocumentModel> document(const std::string& name) {
    DocumentServices with = services.services();
    // Only the telemetry is replaced, the other services stay shared. Each document gets a log
    // with its own name, and all write to one list, which therefore shows the order of closing.
    with.telemetry = std::make_shared<ClosingLog>(name, closed);
    return DocumentModel::make(services.folder / (name + ".csv"), OpenSource::dialog, with, std::nullopt);
  }
  ThreeTabs() {
    tabs = TabsModel::make(document("original"));
    // Added out of number order, so that strip order 3, 1, 2 cannot be mistaken for order by
    // number.
    for (int64_t number : {3, 1, 2}) {
      TabsAccess::addTab(*tabs, number, document("tab" + std::to_string(number)), std::nullopt, "select *");
    }
  }
};

TEST(TabsClosingTest, CloseEndsEveryDocumentOnceInStripOrderThenTheOriginal) {
  ThreeTabs t;
  int changes = 0;
  t.tabs->setOnChange([&] { ++changes; });
  // Both are set beforehand so that clearing them can be seen.
  TabsAccess::setPendingClose(*t.tabs, 2);
  TabsAccess::setCloseAfterSave(*t.tabs, 1);
  t.tabs->close();
  EXPECT_EQ(t.closed, (std::vector<std::string>{"tab3", "tab1", "tab2", "original"}));
  EXPECT_TRUE(TabsAccess::isClosed(*t.tabs));
  EXPECT_EQ(TabsAccess::pendingClose(*t.tabs), std::nullopt);
  EXPECT_EQ(TabsAccess::closeAfterSave(*t.tabs), std::nullopt);
  EXPECT_EQ(t.tabs->tabs().size(), 3u);  // the tabs stay listed
  // Closing the model sends no change notice.
  EXPECT_EQ(changes, 0);

  // A second close must not end any document again, so the list stays at four names.
  t.tabs->close();
  EXPECT_EQ(t.closed.size(), 4u);
}

TEST(TabsClosingTest, ADeletedDraftClosesAndForgetsTheTabsButNotTheOriginal) {
  ThreeTabs t;
  int changes = 0;
  t.tabs->setOnChange([&] { ++changes; });
  // From here on each piece of state is moved off its initial value, or the checks after the
  // deletion would pass without any reset.
  TabsAccess::showTab(*t.tabs, 1);
  TabsAccess::history(*t.tabs) = {"select *", "select name"};
  TabsAccess::folder(*t.tabs) = t.services.folder / "Drafts" / "x";
  TabsAccess::lineShown(*t.tabs) = true;
  TabsAccess::setPendingClose(*t.tabs, 2);
  // A save as of tab 3 still running: the tab it meant is gone.
  TabsAccess::setCloseAfterSave(*t.tabs, 3);
  TabsAccess::setRunError(*t.tabs, QueryError("e", {0, 1}));

  t.tabs->draftDeletedElsewhere();
  // The tabs' documents end in strip order, as in a full close, but the original stays open for
  // further use.
  EXPECT_EQ(t.closed, (std::vector<std::string>{"tab3", "tab1", "tab2"}));
  EXPECT_FALSE(t.tabs->original()->isClosed());
  EXPECT_TRUE(t.tabs->tabs().empty());
  EXPECT_EQ(t.tabs->shown(), 0);
  EXPECT_EQ(TabsAccess::nextNumber(*t.tabs), 1);
  EXPECT_TRUE(TabsAccess::history(*t.tabs).empty());
  EXPECT_EQ(TabsAccess::folder(*t.tabs), std::nullopt);
  EXPECT_FALSE(TabsAccess::lineShown(*t.tabs));
  EXPECT_EQ(TabsAccess::pendingClose(*t.tabs), std::nullopt);
  EXPECT_EQ(TabsAccess::closeAfterSave(*t.tabs), std::nullopt);
  EXPECT_EQ(t.tabs->barText(), "");
  EXPECT_EQ(TabsAccess::runError(*t.tabs), std::nullopt);  // through the setter
  // The whole reset reaches the listener as one change.
  EXPECT_EQ(changes, 1);

  // The next new tab is numbered 1 again, and closing the model later ends
  // only what is left.
  TabsAccess::addTab(*t.tabs, TabsAccess::nextNumber(*t.tabs), t.document("new1"));
  EXPECT_EQ(t.tabs->tabs().front()->number(), 1);
  // The three tabs that were forgotten are not closed again; only the new tab and then the
  // original are added to the list.
  t.tabs->close();
  EXPECT_EQ(t.closed, (std::vector<std::string>{"tab3", "tab1", "tab2", "new1", "original"}));
}

TEST(TabsClosingTest, SettledReturnsAtOnceWithNothingChained) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  // No executor is run in this test, so the task has to be ready from the call itself.
  Task<void> settled = tabs->settled();
  EXPECT_TRUE(settled.isReady());
}

TEST(TabsClosingTest, SettledWaitsForAWriteChainedWhileItWaits) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  std::vector<std::string> ran;
  // The write does not run here. It waits on the io executor, yet the model already counts as
  // writing.
  TabsAccess::enqueueWrite(*tabs, [&] { ran.push_back("first"); });
  EXPECT_TRUE(tabs->isWriting());
  Task<void> settled = tabs->settled();
  // Chained after settled() was called, which is the case under test: the wait has to take it in
  // as well.
  TabsAccess::enqueueWrite(*tabs, [&] { ran.push_back("second"); });

  // The chain's own wait covered the first write only; this one goes on.
  ASSERT_TRUE(services.rt.io.runOne());
  // One io job and then the main queue: enough to finish the first write and wake the waiting
  // task, which must find the second write and wait again.
  services.rt.runMain();
  EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(settled.isReady());

  // Runs what is left, so the second write finishes and the wait can end.
  services.rt.settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(settled.isReady());
  EXPECT_FALSE(tabs->isWriting());
}

TEST(TabsClosingTest, SettledDoesNotWaitForAWriteChainedAfterItEnded) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  TabsAccess::enqueueWrite(*tabs, [] {});
  Task<void> settled = tabs->settled();
  services.rt.settle();
  ASSERT_TRUE(settled.isReady());
  // The task has already finished, so a new write cannot make it unready, although the model is
  // writing again.
  TabsAccess::enqueueWrite(*tabs, [] {});
  EXPECT_TRUE(settled.isReady());
  EXPECT_TRUE(tabs->isWriting());
  // Lets the last write finish before the model and the services are destroyed.
  services.rt.settle();
}

}  // namespace
}  // namespace tsr::testing
