/*
 * Drives the tabs model's background count of a column's distinct values through queues that run
 * only when a test says so. A count starts from a source document and a column, passes over the
 * main queue to the compute queue, and lands back on the main queue under the key it was started
 * with. The tests step or settle those queues and then look the key up in the counts. They check
 * that one key is counted once, that a late result does not end a newer count, and that new data
 * gets a new key even when journal length and row count match.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/tabs/tabs_model.h"
#include "core/tabs/value_counts.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

using Values = std::vector<ValueCount>;

// The names of the people table, as counted.
const Values kNames{{"Ada", 1}, {"Bob", 1}, {"Cy", 1}};

// An indexed people file with its tabs model, and the number of change callbacks so far. Members
// are built in order: the document needs the services, and the model needs the document.
struct CountingFixture {
  ManualServices services;
  std::shared_ptr<DocumentModel> original = indexedFile(services);
  std::shared_ptr<TabsModel> tabs = TabsModel::make(original);
  int changes = 0;

  CountingFixture() {
    // The callback holds the address of this fixture, so a fixture must not be copied or moved
    // once built.
    tabs->setOnChange([this] { ++changes; });
  }

  const CompletionCounts& counts() const { return TabsAccess::counts(*tabs); }
  void start(DocumentModel& source, int64_t column = 0) { TabsAccess::startCounting(*tabs, source, column); }
  // What the count of the key gave, or none while it has not landed.
  std::optional<std::optional<Values>> landed(const ValueCountKey& key) const {
    // Two optionals are nested here: the outer one is empty until the count lands, while the inner
    // one is empty when it landed without a list of values.
    const ValueCounts* found = counts().find(key);
    if (!found) return std::nullopt;
    return found->values;
  }
  // The count jobs queued so far run, one at a time in order, and land.
  void runOneCount() {
    // The main queue runs first so that a count just started reaches the compute queue, and again
    // afterwards so that its result lands. The ASSERT leaves only this helper; the calling test
    // goes on.
    services.rt.runMain();
    ASSERT_TRUE(services.rt.compute.runOne());
    services.rt.runMain();
  }
};

TEST(TabsCountingTest, AKeyAskedForTwiceWhilePendingCountsOnce) {
  CountingFixture f;
  const ValueCountKey key = ValueCountKey::of(*f.original, 0);
  f.start(*f.original);
  f.services.rt.runMain();
  // Taken after the first start reached the compute queue. The second start must leave the number
  // as it is.
  const size_t queued = f.services.rt.compute.pending();
  f.start(*f.original);
  f.services.rt.runMain();
  EXPECT_EQ(f.services.rt.compute.pending(), queued);
  EXPECT_EQ(f.counts().countingKey(), key);
  EXPECT_TRUE(f.counts().isCounting());
  EXPECT_EQ(f.landed(key), std::nullopt);

  f.services.rt.settle();
  EXPECT_EQ(f.landed(key), std::optional<Values>(kNames));
  EXPECT_FALSE(f.counts().isCounting());
  EXPECT_EQ(f.counts().countingKey(), std::nullopt);
  EXPECT_EQ(f.changes, 1);
}

TEST(TabsCountingTest, OfTwoKeysInFlightEachLandsButOnlyThePendingOneClears) {
  CountingFixture f;
  const ValueCountKey before = ValueCountKey::of(*f.original, 0);
  f.start(*f.original);
  f.services.rt.runMain();
  // The count took its snapshot: an edit now makes new data, and a new key.
  ASSERT_TRUE(f.original->commitEdit(0, 0, "Ann"));
  // The key has to be taken again after the edit, since the edited data has another key; the one
  // taken earlier still names the old data.
  const ValueCountKey after = ValueCountKey::of(*f.original, 0);
  ASSERT_NE(after, before);
  f.start(*f.original);

  Task<void> settled = f.tabs->completionSettled();
  // Only the older of the two counts runs. Its values are kept under its own key, but the newer
  // key is the pending one, so counting goes on and the settled task keeps waiting.
  f.runOneCount();
  EXPECT_EQ(f.landed(before), std::optional<Values>(kNames));
  EXPECT_EQ(f.landed(after), std::nullopt);
  EXPECT_EQ(f.counts().countingKey(), after);
  EXPECT_TRUE(f.counts().isCounting());
  EXPECT_FALSE(settled.isReady());
  EXPECT_EQ(f.changes, 1);

  f.services.rt.settle();
  EXPECT_EQ(f.landed(after), std::optional<Values>(Values{{"Ann", 1}, {"Bob", 1}, {"Cy", 1}}));
  EXPECT_EQ(f.landed(before), std::optional<Values>(kNames));
  EXPECT_FALSE(f.counts().isCounting());
  EXPECT_TRUE(settled.isReady());
  EXPECT_EQ(f.changes, 2);
}

TEST(TabsCountingTest, SettledEndsAtOnceWithNoCountPending) {
  CountingFixture f;
  Task<void> settled = f.tabs->completionSettled();
  EXPECT_TRUE(settled.isReady());
}

TEST(TabsCountingTest, ACountOfAColumnPastTheLimitIsKeptAsNoList) {
  ManualServices services;
  std::string text = "id\n";
  // The loop includes the limit itself, so it writes limit + 1 distinct values, v0 up to v{limit}:
  // the smallest column that is past the limit.
  for (int i = 0; i <= TabsModel::completionValueLimit; ++i) text += "v" + std::to_string(i) + "\n";
  auto original = indexedFile(services, text, "many.csv");
  auto tabs = TabsModel::make(original);
  TabsAccess::startCounting(*tabs, *original, 0);
  services.rt.settle();
  const ValueCounts* found = TabsAccess::counts(*tabs).find(ValueCountKey::of(*original, 0));
  // A landed count without a list is still found, which tells it apart from a column not yet
  // counted.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->values, std::nullopt);
}

TEST(TabsCountingTest, ACountLandingAfterTheModelWentIsDropped) {
  CountingFixture f;
  f.start(*f.original);
  f.services.rt.runMain();
  std::weak_ptr<TabsModel> weak = f.tabs;
  f.tabs.reset();
  EXPECT_TRUE(weak.expired());  // the count does not keep the model
  f.services.rt.settle();
  EXPECT_EQ(f.changes, 0);
}

// A document freed and another made over the same data, as a run into the
// shown tab does with its result: journal 0 and the same rows, often at the
// freed one's address. The serial keeps their counts apart.
TEST(TabsCountingTest, ANewDocumentOverTheSameDataIsCountedAnew) {
  CountingFixture f;
  auto first = indexedFile(f.services, "name\nZoe\n", "result.csv");
  const ValueCountKey firstKey = ValueCountKey::of(*first, 0);
  f.start(*first);
  f.services.rt.settle();
  ASSERT_EQ(f.landed(firstKey), std::optional<Values>(Values{{"Zoe", 1}}));
  // Freed before the second document is made, so that the allocator may hand out the same address
  // again. The key stays usable after its document is gone.
  first.reset();

  auto second = indexedFile(f.services, "name\nYan\n", "result.csv");
  const ValueCountKey secondKey = ValueCountKey::of(*second, 0);
  EXPECT_EQ(secondKey.journal, firstKey.journal);
  EXPECT_EQ(secondKey.rows, firstKey.rows);
  EXPECT_NE(secondKey, firstKey);
  EXPECT_EQ(f.landed(secondKey), std::nullopt);
  f.start(*second);
  f.services.rt.settle();
  EXPECT_EQ(f.landed(secondKey), std::optional<Values>(Values{{"Yan", 1}}));
}

// The state that confirmReplace needs, taken from what save() asks for: a sheet to show or a
// direct replace. Any other request fails the test and gives a default state.
ReplaceSheetState sheetState(DocumentModel& document) {
  const SaveRequest request = document.save();
  if (const auto* sheet = std::get_if<SaveRequest::ShowSheet>(&request.value)) return sheet->state;
  if (const auto* direct = std::get_if<SaveRequest::ReplaceDirectly>(&request.value)) return direct->state;
  ADD_FAILURE() << "no sheet state";
  return {};
}

// Replace and save as drop the journal and read the written file: the
// same journal length and rows over new data. The generation tells them
// apart.
TEST(TabsCountingTest, TheFileReadAgainAfterASaveIsCountedAnew) {
  // Both steps must end with the file read again. An ASSERT inside a step leaves only that lambda,
  // so the checks in the loop below still run after it.
  const std::array<std::pair<const char*, std::function<void(CountingFixture&)>>, 2> saves{{
      {"replace",
       [](CountingFixture& f) {
         Task<SaveRequest> replacing = f.original->confirmReplace(sheetState(*f.original), false, false);
         f.services.rt.settle();
         ASSERT_TRUE(replacing.isReady());
         ASSERT_EQ(replacing.result(), SaveRequest::replaced());
       }},
      {"save as",
       [](CountingFixture& f) {
         Task<void> saving = f.original->saveAs(f.services.folder / "copy.csv");
         f.services.rt.settle();
         ASSERT_TRUE(saving.isReady());
         ASSERT_EQ(f.original->url(), f.services.folder / "copy.csv");
       }},
  }};
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    // A fresh fixture for each way of saving, so the second does not start from the file and
    // counts of the first.
    CountingFixture f;
    const ValueCountKey before = ValueCountKey::of(*f.original, 0);
    f.start(*f.original);
    f.services.rt.settle();
    ASSERT_EQ(f.landed(before), std::optional<Values>(kNames));

    // The edit gives the key another journal length, and the save brings it back to the earlier
    // one. Only then do equal journal and row numbers stand for different data.
    ASSERT_TRUE(f.original->commitEdit(0, 0, "Ann"));
    save(f);
    const ValueCountKey after = ValueCountKey::of(*f.original, 0);
    EXPECT_EQ(after.journal, before.journal);
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_NE(after, before);
    EXPECT_EQ(f.landed(after), std::nullopt);
    f.start(*f.original);
    f.services.rt.settle();
    EXPECT_EQ(f.landed(after), std::optional<Values>(Values{{"Ann", 1}, {"Bob", 1}, {"Cy", 1}}));
  }
}

}  // namespace
}  // namespace tsr::testing
