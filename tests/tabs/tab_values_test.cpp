/*
 * Checks that the tab enums survive a trip to their raw strings and back, and that run and close
 * outcomes compare by case and payload. A shared template walks an enum's full list and returns
 * one line per value, so a test compares a whole enum with one literal list. The outcome test
 * builds lists of distinct values and compares each with every other through the equality
 * operator.
 */
#include "core/tabs/tab_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsr {
namespace {

// Every case's raw value and title, in declaration order.
template <class Enum, size_t N, class FromRaw, class Text>
std::vector<std::string> texts(const std::array<Enum, N>& all, FromRaw fromRaw, Text text) {
  std::vector<std::string> out;
  for (Enum value : all) {
    const std::string_view raw = rawValue(value);
    // The round trip is checked here, so the callers' lists only have to spell out the strings.
    EXPECT_EQ(fromRaw(raw), value) << raw;
    out.push_back(std::string(raw) + "|" + std::string(text(value)));
  }
  return out;
}

TEST(TabValuesTest, RawValuesAndTitlesGoBothWays) {
  // Stands in for enums without titles; their lines then end at the bar, as in "new_tab|".
  auto none = [](auto) { return std::string_view(); };
  auto titled = [](auto value) { return title(value); };
  EXPECT_EQ(texts(kAllTabRunTargets, tabRunTargetFromRawValue, none),
            (std::vector<std::string>{"new_tab|", "this_tab|"}));
  EXPECT_EQ(texts(kAllQueryBarVias, queryBarViaFromRawValue, none), (std::vector<std::string>{"key|", "click|"}));
  EXPECT_EQ(texts(kAllTabReplaceChoices, tabReplaceChoiceFromRawValue, titled),
            (std::vector<std::string>{"new_tab|New tab", "replace|Replace", "cancel|Cancel"}));
  EXPECT_EQ(texts(kAllTabCloseChoices, tabCloseChoiceFromRawValue, titled),
            (std::vector<std::string>{"save_as|Save As\u2026", "close|Close", "cancel|Cancel"}));
  EXPECT_EQ(kDefaultTabReplaceChoice, TabReplaceChoice::newTab);
  EXPECT_EQ(kDefaultTabCloseChoice, TabCloseChoice::saveAs);

  // Near misses: wrong case, the enumerator's spelling, a space for the underscore, a title in
  // place of a raw value, a leading space. Matching is exact, without trimming or folding.
  for (const char* other : {"", "New_tab", "newTab", "save as", "Cancel", " key"}) {
    EXPECT_EQ(tabRunTargetFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(queryBarViaFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(tabReplaceChoiceFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(tabCloseChoiceFromRawValue(other), std::nullopt) << other;
  }
}

TEST(TabValuesTest, OutcomesAreEqualByCaseAndPayload) {
  const TabQuestion question{3, "Replace tab-3?", 2};
  // No two entries may be equal. Those of one case differ in a single part, such as the range end
  // 6 or 7, so an equality that skips that part fails.
  const std::vector<TabRunOutcome> runs = {
      TabRunOutcome::ran(2),
      TabRunOutcome::ran(3),
      TabRunOutcome::failed(QueryError("No tab 'x'.", {5, 6})),
      TabRunOutcome::failed(QueryError("No tab 'x'.", {5, 7})),
      TabRunOutcome::failed(QueryError("No tab 'y'.", {5, 6})),
      TabRunOutcome::asksReplace(question),
      TabRunOutcome::asksReplace(TabQuestion{3, "Replace tab-3?", 1}),
      TabRunOutcome::asksReplace(TabQuestion{4, "Replace tab-3?", 2}),
      TabRunOutcome::tooManyTabs("Close a tab first."),
      TabRunOutcome::notRun(),
  };
  // Both orders of each pair are compared, and each entry with itself.
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t j = 0; j < runs.size(); ++j) EXPECT_EQ(runs[i] == runs[j], i == j) << i << " " << j;
  }
  // Index 5 is the first asksReplace entry; an entry added before it moves the index.
  EXPECT_EQ(runs[5].kind(), TabRunOutcome::Case::asksReplace);

  const std::vector<TabCloseOutcome> closes = {
      TabCloseOutcome::asksClose(question),
      TabCloseOutcome::asksClose(TabQuestion{3, "Close tab-3?", 2}),
      TabCloseOutcome::savePanel("tab-3.csv"),
      TabCloseOutcome::savePanel("Sales.csv"),
      TabCloseOutcome::closed(),
      TabCloseOutcome::notClosed(),
  };
  for (size_t i = 0; i < closes.size(); ++i) {
    for (size_t j = 0; j < closes.size(); ++j) EXPECT_EQ(closes[i] == closes[j], i == j) << i << " " << j;
  }
  EXPECT_EQ(closes[2].kind(), TabCloseOutcome::Case::savePanel);
}

}  // namespace
}  // namespace tsr
