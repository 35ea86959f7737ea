/*
 * Checks recalling earlier queries from the bar with keys or by picking from a list. Scripts of
 * steps run against a TabsModel whose history is filled with numbered queries, and after each step
 * the bar, the selection, the telemetry and the number of change calls are compared. The remaining
 * tests cover the ten-entry limit, the action message, and the list staying as it was when opened.
 * Recording a query queues a history write, so both the script loop and the test fixture settle
 * the services before letting them go.
 */
#include "core/tabs/history_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tabs/tabs_model.h"
#include "tabs/tabs_fixtures.h"

namespace tsr {
namespace {

using testing::ManualServices;

// up and upAtStart make the same call and differ in whether the caret is said to be at the start
// of the text. The type key sets the bar text directly.
enum class Key { up, upAtStart, down, pick, escape, type };

// One key and the full state expected after it. Trailing fields may be left out, which then
// expects a closed list and no recall events. The answer is compared for up, upAtStart and down;
// the other keys give none.
struct Step {
  Key key;
  int64_t index = 0;        // pick: the entry; type: unused
  std::string typed = "";   // type: the new bar text
  bool answer = false;      // up and down: the key was taken
  std::string bar = "";
  std::optional<int64_t> selected = std::nullopt;  // none: the list is closed
  std::vector<std::string> vias = {};  // every "query_history_recalled" so far
};

// The draft is the bar text before the first step, which going down past the newest entry or
// pressing escape must bring back.
struct Script {
  const char* label;
  int queries;      // history holds "q1" ... "qN", oldest first
  std::string draft;
  std::vector<Step> steps;
};

std::string q(int n) { return "q" + std::to_string(n); }

// Records oldest first, so the highest number is the newest query. With zero queries the loop does
// nothing and the history stays empty.
std::shared_ptr<TabsModel> modelWithHistory(ManualServices& services, int queries,
                                            const std::string& bar) {
  auto model = TabsModel::make(testing::indexedFile(services));
  for (int n = 1; n <= queries; ++n) model->recordHistory(q(n));
  model->setBarText(bar);
  return model;
}

// Collects how each recall was made, in order, and passes over unrelated events.
std::vector<std::string> recalledVias(const ManualServices& services) {
  std::vector<std::string> vias;
  for (const auto& event : services.telemetry->events()) {
    if (event.name != "query_history_recalled") continue;
    vias.push_back(event.properties.at("via").stringValue());
  }
  return vias;
}

class HistoryListTest : public ::testing::Test {
 protected:
  std::shared_ptr<TabsModel> modelWithHistory(int queries, const std::string& bar) {
    // The qualification is needed: the member of the same name hides the free function, and an
    // unqualified call would not find it.
    return tsr::modelWithHistory(services_, queries, bar);
  }
  std::vector<std::string> recalledVias() const { return tsr::recalledVias(services_); }
  // The history writes queued by a test run before its frames go.
  void TearDown() override { services_.rt.settle(); }

  ManualServices services_;
};

TEST(HistoryListScriptTest, KeysBarTextSelectionAnswersAndEvents) {
  // With five queries and a draft, up shows q5, up q4, down q5, and down again gives the draft and
  // closes the list. That makes three events, as returning to the draft recalls nothing. In the
  // twelve-query script, index 10 is outside because the list holds ten entries, 0 to 9.
  const std::vector<Script> scripts = {
      {"up with the caret inside the text belongs to the field", 3, "abc",
       {{Key::up, 0, "", false, "abc"}}},
      {"up with the caret at the start opens the newest", 3, "abc",
       {{Key::upAtStart, 0, "", true, q(3), 0, {"keys"}}}},
      {"an empty bar opens wherever the caret is", 3, "",
       {{Key::up, 0, "", true, q(3), 0, {"keys"}}}},
      {"an empty history takes no key", 0, "",
       {{Key::upAtStart, 0, "", false, ""}, {Key::down, 0, "", false, ""}}},
      {"up, up, down, down gives the draft back", 5, "draft",
       {{Key::upAtStart, 0, "", true, q(5), 0, {"keys"}},
        {Key::up, 0, "", true, q(4), 1, {"keys", "keys"}},
        {Key::down, 0, "", true, q(5), 0, {"keys", "keys", "keys"}},
        {Key::down, 0, "", true, "draft", std::nullopt, {"keys", "keys", "keys"}},
        {Key::down, 0, "", false, "draft", std::nullopt, {"keys", "keys", "keys"}}}},
      {"escape restores an empty draft exactly", 2, "",
       {{Key::up, 0, "", true, q(2), 0, {"keys"}},
        {Key::up, 0, "", true, q(1), 1, {"keys", "keys"}},
        {Key::escape, 0, "", false, "", std::nullopt, {"keys", "keys"}},
        {Key::escape, 0, "", false, "", std::nullopt, {"keys", "keys"}}}},
      {"a pick keeps the entry and closes", 6, "draft",
       {{Key::upAtStart, 0, "", true, q(6), 0, {"keys"}},
        {Key::pick, 3, "", false, q(3), std::nullopt, {"keys", "list"}},
        {Key::pick, 0, "", false, q(3), std::nullopt, {"keys", "list"}}}},
      {"a pick outside the list does nothing", 12, "draft",
       {{Key::upAtStart, 0, "", true, q(12), 0, {"keys"}},
        {Key::pick, 10, "", false, q(12), 0, {"keys"}},
        {Key::pick, -1, "", false, q(12), 0, {"keys"}}}},
      {"typing closes without restoring", 3, "draft",
       {{Key::upAtStart, 0, "", true, q(3), 0, {"keys"}},
        {Key::type, 0, "q3x", false, "q3x", std::nullopt, {"keys"}},
        {Key::escape, 0, "", false, "q3x", std::nullopt, {"keys"}}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.label);
    ManualServices services;
    auto model = modelWithHistory(services, script.queries, script.draft);
    int changes = 0;
    // Set after the history and the draft are in place, so the changes made while preparing the
    // model are not counted.
    model->setOnChange([&] { ++changes; });
    for (size_t i = 0; i < script.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = script.steps[i];
      const int changesBefore = changes;
      // Bar and list are copied before the key, to tell afterwards whether the step changed
      // anything visible.
      const std::string barBefore = model->barText();
      const auto listBefore = model->historyList();
      switch (step.key) {
        case Key::up: EXPECT_EQ(model->historyUp(false), step.answer); break;
        case Key::upAtStart: EXPECT_EQ(model->historyUp(true), step.answer); break;
        case Key::down: EXPECT_EQ(model->historyDown(), step.answer); break;
        case Key::pick: model->pickHistoryEntry(step.index); break;
        case Key::escape: model->closeHistoryList(); break;
        case Key::type: model->setBarText(step.typed); break;
      }
      EXPECT_EQ(model->barText(), step.bar);
      // Stops the test on a mismatch, so the selection below is not read from a closed list.
      ASSERT_EQ(model->historyList().has_value(), step.selected.has_value());
      if (step.selected) {
        EXPECT_EQ(model->historyList()->selected, *step.selected);
      }
      EXPECT_EQ(recalledVias(services), step.vias);
      // A step that changed what the host shows calls onChange once, any
      // other step not at all; a typed text is the host's own change.
      const bool visible = model->barText() != barBefore || model->historyList() != listBefore;
      // The condition covers the whole conjunction, so the expected difference is 1 or 0. A step
      // that changes both the bar and the list must still report once.
      EXPECT_EQ(changes - changesBefore, visible && step.key != Key::type ? 1 : 0);
    }
    // Runs the history writes this script queued while its services still exist.
    services.rt.settle();
  }
}

// Goes up through a history longer than the list can show.
TEST_F(HistoryListTest, FourteenQueriesListTheTenNewestAndStopAtTheOldest) {
  auto model = modelWithHistory(14, "");
  ASSERT_TRUE(model->historyUp(false));
  std::vector<std::string> newestFirst;
  for (int n = 14; n >= 5; --n) newestFirst.push_back(q(n));
  EXPECT_EQ(model->historyList(), (HistoryList{newestFirst, 0}));
  // The first press opened the list at index 0, so these nine move the selection to index 9, which
  // is q5.
  for (int press = 2; press <= 10; ++press) ASSERT_TRUE(model->historyUp(false));
  EXPECT_EQ(model->barText(), q(5));
  const size_t events = recalledVias().size();
  // The key still counts as taken at the oldest entry, so the field does not act on it, but the
  // bar, the selection and the events stay as they were.
  EXPECT_TRUE(model->historyUp(false));  // the 11th press, at the oldest
  EXPECT_EQ(model->historyList(), (HistoryList{newestFirst, 9}));
  EXPECT_EQ(model->barText(), q(5));
  EXPECT_EQ(recalledVias().size(), events);
  EXPECT_EQ(events, 10u);
}

// A message goes away when a list really opens. A key that opens nothing leaves it in place.
TEST_F(HistoryListTest, OpeningClearsTheActionMessageAndAnEmptyHistoryKeepsIt) {
  auto empty = modelWithHistory(0, "");
  testing::TabsAccess::showAction(*empty, "Saved", StatusKind::done);
  EXPECT_FALSE(empty->historyUp(true));
  EXPECT_TRUE(testing::TabsAccess::actionMessage(*empty));

  auto model = modelWithHistory(2, "");
  testing::TabsAccess::showAction(*model, "Saved", StatusKind::done);
  EXPECT_TRUE(model->historyUp(true));
  EXPECT_FALSE(testing::TabsAccess::actionMessage(*model));
}

TEST_F(HistoryListTest, TheListIsAViewOfTheHistoryWhenItOpened) {
  auto model = modelWithHistory(2, "");
  ASSERT_TRUE(model->historyUp(false));
  // Recorded while the list is open. Were it added, the entries would shift under the selected
  // index.
  model->recordHistory("later");
  ASSERT_TRUE(model->historyList());
  EXPECT_EQ(model->historyList()->entries, (std::vector<std::string>{q(2), q(1)}));
}

TEST(HistoryRecallViaTest, RawValues) {
  EXPECT_EQ(rawValue(HistoryRecallVia::keys), "keys");
  EXPECT_EQ(rawValue(HistoryRecallVia::list), "list");
  EXPECT_EQ(historyRecallViaFromRawValue("list"), HistoryRecallVia::list);
  // The lookup is exact, so a different case gives no value.
  EXPECT_FALSE(historyRecallViaFromRawValue("Keys"));
}

}  // namespace
}  // namespace tsr
