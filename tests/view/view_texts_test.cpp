/*
 * Checks the exact wording shown for chips, row counts, selection sums and date notices. Numbers
 * are formatted for both an English and a German locale, while the words around them stay English.
 * The sums are built by hand through a helper, so summaries can be tested for rounding and
 * infinities without a table or an engine run.
 */
#include "core/view/view_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "core/view/selection_sum.h"
#include "core/view/selection_summary.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr {
namespace {

// The two locales swap the comma and the point, so text that ignores its locale fails in one of
// them.
const icu::Locale kEnglish("en_US");
const icu::Locale kGerman("de_DE");
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ViewTextsTest, ChipLabels) {
  // The second name is empty on purpose: a column that has a name, even an empty one, keeps it.
  // Only an index past the end gets a made-up name, counted from one, so index 4 becomes "Column
  // 5".
  const std::vector<std::string> names = {"name", "", "price"};
  // The document's order: longest first, so that a test sees it applied.
  std::vector<int64_t> asked;
  // Records the column of each request as well as sorting, so the test can also tell when the
  // order was not asked for.
  const ViewChip::ValueOrder byLength = [&](const std::vector<std::string>& values, int64_t column) {
    asked.push_back(column);
    std::vector<std::string> ordered = values;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return ordered;
  };
  struct Case {
    ViewStep step;
    std::string label;
  };
  // Up to two values are written out and three are only counted, while an empty list leaves
  // nothing after the colon. The values "9" and "10" appear as "10, 9" because the longer text
  // comes first. A between filter without its second operand ends in a blank, and operands are
  // shown unquoted, just as given.
  const std::vector<Case> cases = {
      {ViewStep::sort(0, true), "name \xE2\x86\x91"},
      {ViewStep::sort(4, true), "Column 5 \xE2\x86\x91"},
      {ViewStep::sort(2, false), "price \xE2\x86\x93"},
      {ViewStep::hide(1), "Hidden: "},
      {ViewStep::filter(Filter::condition(0, Comparison::isEmpty, "")), "name is empty"},
      {ViewStep::filter(Filter::condition(0, Comparison::notEqual, "")), "name is not empty"},
      {ViewStep::filter(Filter::condition(2, Comparison::between, "1", "9")), "price 1 to 9"},
      {ViewStep::filter(Filter::condition(2, Comparison::between, "1")), "price 1 to "},
      {ViewStep::filter(Filter::condition(0, Comparison::startsWith, " P\"q")), "name starts with  P\"q"},
      {ViewStep::filter(Filter::values(0, {"a", "bb", "ccc"})), "name: 3 values"},
      {ViewStep::filter(Filter::values(2, {"9", "10"})), "price: 10, 9"},
      {ViewStep::filter(Filter::values(0, {})), "name: "},
  };
  for (const Case& c : cases) EXPECT_EQ(ViewChip::labelFor(c.step, names, byLength), c.label);
  // Just one request in the whole table: the filter with two values needs an order, whereas the
  // one with three shows only a count.
  EXPECT_EQ(asked, (std::vector<int64_t>{2}));
  EXPECT_EQ(ViewChip::columnName(3, names), "Column 4");
  EXPECT_EQ(ViewChip::columnName(1, names), "");
  // Without any names the number is still built, and it has no thousands separator.
  EXPECT_EQ(ViewChip::columnName(12344, {}), "Column 12345");
}

TEST(ViewTextsTest, CountTexts) {
  struct Case {
    int64_t count;
    const char* english;
    const char* german;
  };
  // Counts are written in full up to 999,999. From one million on they are divided by a million
  // and given one decimal: 2345678 becomes 2.3M, and 1234500000 becomes 1,234.5M, still grouped.
  const std::array<Case, 7> cases = {{
      {0, "0", "0"},
      {999999, "999,999", "999.999"},
      {1000000, "1.0M", "1,0M"},
      {2345678, "2.3M", "2,3M"},
      {1234500000, "1,234.5M", "1.234,5M"},
      {-1234, "-1,234", "-1.234"},
      {12, "12", "12"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(ViewState::countText(c.count, kEnglish), c.english);
    EXPECT_EQ(ViewState::countText(c.count, kGerman), c.german);
  }
}

// Leaves the compensation and both infinity flags at their defaults; tests set those afterwards.
// With plain false, the finite results below carry a percent sign.
ViewEngine::Sum sumOf(double total, int64_t numbers, int64_t decimals, bool plain = true) {
  ViewEngine::Sum s;
  s.total = total;
  s.numbers = numbers;
  s.decimals = decimals;
  s.plain = plain;
  return s;
}

TEST(ViewTextsTest, SelectionSummaries) {
  // A summary needs at least two numbers, so a single one gives nothing.
  EXPECT_FALSE(SelectionSummary::of(sumOf(5, 1, 0), kEnglish));
  EXPECT_FALSE(SelectionSummary::of(ViewEngine::Sum(), kEnglish));

  struct Case {
    ViewEngine::Sum sum;
    const icu::Locale* locale;
    std::string text;
  };
  // The correction is kept apart from the total and has to be added before use: 1234.0 + 0.5 gives
  // 1234.5, and divided by 3 that is 411.5.
  ViewEngine::Sum compensated = sumOf(1234.0, 3, 1);
  compensated.compensation = 0.5;
  // Infinities are recorded as flags beside a finite total, so the 5 must not show up in the text.
  // With both signs present there is no meaningful sum.
  ViewEngine::Sum both = sumOf(5, 4, 0);
  both.positive = both.negative = true;
  ViewEngine::Sum positive = sumOf(5, 3, 2, false);
  positive.positive = true;
  ViewEngine::Sum negative = sumOf(5, 3, 2);
  negative.negative = true;
  // The sum is padded to its number of decimals, capped at six, so nine decimals give 0.250000.
  // The average has at most two and drops trailing zeros: 2000000 / 1234567 is shown as 1,62 in
  // German, and 2 / 2 as 1. An infinite result gets no percent sign.
  const std::vector<Case> cases = {
      {compensated, &kEnglish, "3 numbers \xC2\xB7 Sum 1,234.5 \xC2\xB7 Average 411.5"},
      {compensated, &kGerman, "3 numbers \xC2\xB7 Sum 1.234,5 \xC2\xB7 Average 411,5"},
      {sumOf(2, 2, 0), &kEnglish, "2 numbers \xC2\xB7 Sum 2 \xC2\xB7 Average 1"},
      // An average of 0.125 rounds half up; at most six digits for the sum.
      {sumOf(0.25, 2, 9), &kEnglish, "2 numbers \xC2\xB7 Sum 0.250000 \xC2\xB7 Average 0.13"},
      {sumOf(0.25, 2, 9), &kGerman, "2 numbers \xC2\xB7 Sum 0,250000 \xC2\xB7 Average 0,13"},
      {sumOf(12.5, 2, 1, false), &kEnglish, "2 numbers \xC2\xB7 Sum 12.5% \xC2\xB7 Average 6.25%"},
      {sumOf(2e6, 1234567, 0), &kGerman, "1.234.567 numbers \xC2\xB7 Sum 2.000.000 \xC2\xB7 Average 1,62"},
      {both, &kEnglish, "4 numbers \xC2\xB7 no sum (\xE2\x88\x9E and -\xE2\x88\x9E)"},
      {positive, &kEnglish, "3 numbers \xC2\xB7 Sum \xE2\x88\x9E \xC2\xB7 Average \xE2\x88\x9E"},
      {negative, &kEnglish, "3 numbers \xC2\xB7 Sum -\xE2\x88\x9E \xC2\xB7 Average -\xE2\x88\x9E"},
  };
  for (const Case& c : cases) {
    const auto summary = SelectionSummary::of(c.sum, *c.locale);
    ASSERT_TRUE(summary) << c.text;
    EXPECT_EQ(summary->text, c.text);
    EXPECT_EQ(summary->count, c.sum.numbers);
  }
  // The stored numbers are not rounded; only the text is.
  const auto all = SelectionSummary::of(compensated, kEnglish);
  EXPECT_EQ(all->sum, 1234.5);
  EXPECT_EQ(all->average, 1234.5 / 3);
  // With both infinities there is still a summary with its text and count, but the two numbers are
  // absent.
  const auto none = SelectionSummary::of(both, kEnglish);
  EXPECT_FALSE(none->sum);
  EXPECT_FALSE(none->average);
  EXPECT_EQ(SelectionSummary::of(positive, kEnglish)->sum, kInf);
  EXPECT_EQ(SelectionSummary::of(negative, kEnglish)->average, -kInf);
}

TEST(ViewTextsTest, SummingTextAndDateNotice) {
  EXPECT_EQ(SelectionSummary::summingText(1234567, kEnglish), "Summing 1,234,567 cells\xE2\x80\xA6");
  EXPECT_EQ(SelectionSummary::summingText(100001, kGerman), "Summing 100.001 cells\xE2\x80\xA6");
  EXPECT_EQ(noticeText(DateOrder::dayMonth), "Dates read as day/month \xC2\xB7 switch");
  EXPECT_EQ(noticeText(DateOrder::monthDay), "Dates read as month/day \xC2\xB7 switch");
  // The digits are padded as well as limited, so -1234.5 ends in .50.
  EXPECT_EQ(SelectionSummary::decimalText(-1234.5, 2, 2, kEnglish), "-1,234.50");
}

}  // namespace
}  // namespace tsr
