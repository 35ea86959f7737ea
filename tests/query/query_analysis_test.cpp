/*
 * Checks what QueryAnalysis::of reports about a query text, finished or not: the parse result, the
 * names read so far, the tab it reads from and what the text still needs at its end. A failed
 * parse holds either an invalid reason with a message and range, or a not-yet reason with a range.
 * The unfinished value is set when the text breaks off at its end and stays empty for complete
 * texts, blank texts and errors further in. Names and source are expected even from failed texts,
 * as far as they could be read.
 */
#include "core/query/query_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tsr {
namespace {

// Copies out just the written text of the names, in the order the analysis lists them, so a test
// can compare them with plain strings.
std::vector<std::string> nameTexts(const QueryAnalysis& a) {
  std::vector<std::string> texts;
  for (const WrittenName& n : a.names) texts.push_back(n.text);
  return texts;
}

// Unwraps the two nested variants and returns null both for a parsed query and for a failure of
// another kind, such as NotYet. The pointer leads into the argument, so the analysis must outlive
// it; callers keep it in a local and check for null before reading.
const QueryError* invalid(const QueryAnalysis& a) {
  const auto* failure = std::get_if<ParseFailure>(&a.result);
  if (!failure) return nullptr;
  const auto* reason = std::get_if<ParseFailure::Invalid>(&failure->reason);
  return reason ? &reason->error : nullptr;
}

constexpr std::string_view kNotIs = "Expected empty or not empty after is.";

// One row per place a text can stop; the names are those read before it.
struct UnfinishedCase {
  // A view is enough here because the cases use string literals, which live for the whole program.
  std::string_view text;
  QueryExpected::Case expected;
  std::string_view message;  // for other
  std::vector<std::string> names;
};

TEST(QueryAnalysisTest, WhatAnUnfinishedTextNeedsNext) {
  using E = QueryExpected::Case;
  // An empty message goes with the name, comparison and value tags; the rows tagged other carry
  // the exact words. Keywords are read in either case, as ORDER BY and GROUP show, while the
  // messages spell them in lower case.
  const std::vector<UnfinishedCase> cases = {
      {"select", E::name, "", {}},
      {"select a,", E::name, "", {"a"}},
      {"sort by a,", E::name, "", {"a"}},
      {"sort by", E::name, "", {}},
      {"ORDER BY", E::name, "", {}},
      {"where", E::name, "", {}},
      {"where a = 1 and", E::name, "", {"a"}},
      {"where a = 1 or", E::name, "", {"a"}},
      {"where (", E::name, "", {}},
      {"where price", E::comparison, "", {"price"}},
      {"where a =", E::value, "", {"a"}},
      {"where a >=", E::value, "", {"a"}},
      {"where a contains", E::value, "", {"a"}},
      {"where a starts with", E::value, "", {"a"}},
      {"where a ends with", E::value, "", {"a"}},
      {"where a between", E::value, "", {"a"}},
      {"where a between 1 and", E::value, "", {"a"}},
      {"where a in (", E::value, "", {"a"}},
      {"where a in (1,", E::value, "", {"a"}},
      {"where name = 'Bo", E::other, "Missing closing quote.", {"name"}},
      {"where (a = 1", E::other, "Missing closing parenthesis.", {"a"}},
      {"where a in (1, 2", E::other, "Missing closing parenthesis.", {"a"}},
      {"where a is", E::other, kNotIs, {"a"}},
      {"where a is not", E::other, "Expected empty after is not.", {"a"}},
      {"where a starts", E::other, "Expected with after starts.", {"a"}},
      {"where a ends", E::other, "Expected with after ends.", {"a"}},
      {"where a between 1", E::other, "between needs two values, such as between 1 and 5.", {"a"}},
      {"where a in", E::other, "Expected ( after in.", {"a"}},
      {"from", E::other, "from takes a tab: tab-1, or a tab name in double quotes.", {}},
      {"limit", E::other, "limit needs a whole number from 1.", {}},
      {"select a sort", E::other, "Expected by after sort.", {"a"}},
      {"select a Order", E::other, "Expected by after order.", {"a"}},
      {"GROUP", E::other, "Expected by after group.", {}},
  };
  for (const UnfinishedCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const QueryAnalysis a = QueryAnalysis::of(c.text);
    EXPECT_TRUE(std::holds_alternative<ParseFailure>(a.result));
    // Stops here when the optional is empty, since the lines below read through it.
    ASSERT_TRUE(a.unfinished.has_value());
    EXPECT_EQ(a.unfinished->tag, c.expected);
    EXPECT_EQ(a.unfinished->message, c.message);
    EXPECT_EQ(nameTexts(a), c.names);
  }
  // A complete query needs nothing more.
  const QueryAnalysis done = QueryAnalysis::of("select a where b = 1");
  EXPECT_TRUE(std::holds_alternative<ParsedQuery>(done.result));
  EXPECT_FALSE(done.unfinished.has_value());
}

TEST(QueryAnalysisTest, NamesAndSourceOfFailedAndParsedTexts) {
  const QueryAnalysis price = QueryAnalysis::of("where price");
  EXPECT_EQ(nameTexts(price), std::vector<std::string>{"price"});
  EXPECT_FALSE(price.from.has_value());

  const QueryAnalysis sourced = QueryAnalysis::of("select a from tab-1 where x");
  EXPECT_EQ(sourced.unfinished, QueryExpected::comparison());
  // The tab goes into from and not into the names, and x counts as a name although its condition
  // is not finished.
  EXPECT_EQ(nameTexts(sourced), (std::vector<std::string>{"a", "x"}));
  ASSERT_TRUE(sourced.from.has_value());
  EXPECT_EQ(sourced.from->source, QuerySource::number(1));
  EXPECT_EQ(sourced.from->written, "tab-1");

  const QueryAnalysis named = QueryAnalysis::of("from \"Totals\" where");
  ASSERT_TRUE(named.from.has_value());
  EXPECT_EQ(named.from->source, QuerySource::name("Totals"));
  EXPECT_EQ(named.unfinished, QueryExpected::name());

  const QueryAnalysis sorted = QueryAnalysis::of("sort by b, a");
  EXPECT_TRUE(std::holds_alternative<ParsedQuery>(sorted.result));
  EXPECT_FALSE(sorted.unfinished.has_value());
  EXPECT_EQ(nameTexts(sorted), (std::vector<std::string>{"b", "a"}));

  // Text order, not clause order.
  const QueryAnalysis mixed = QueryAnalysis::of("sort by d where c = 1 select b from tab-2");
  EXPECT_TRUE(std::holds_alternative<ParsedQuery>(mixed.result));
  EXPECT_EQ(nameTexts(mixed), (std::vector<std::string>{"d", "c", "b"}));
  ASSERT_TRUE(mixed.from.has_value());
  EXPECT_EQ(mixed.from->source, QuerySource::number(2));
}

TEST(QueryAnalysisTest, AnOpenQuoteFailsTheTextButKeepsWhatCameBefore) {
  const QueryAnalysis a = QueryAnalysis::of("where name = 'Bo");
  const QueryError* error = invalid(a);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "Missing closing quote.");
  // The quote stands at offset 13 and the text ends at 16, so the range runs from the quote to the
  // end.
  EXPECT_EQ(error->range(), (QueryRange{13, 16}));
  // The text before the quote expects a value; that is not what is reported.
  EXPECT_EQ(a.unfinished, QueryExpected::other("Missing closing quote."));
  EXPECT_EQ(nameTexts(a), std::vector<std::string>{"name"});

  // Offsets are UTF-16 units: the prefix before the quote is cut after the
  // emoji (two units) and the name before it is still found.
  const QueryAnalysis wide = QueryAnalysis::of("from tab-3 where \"\xF0\x9F\x98\x80x\" = \"open");
  const QueryError* wideError = invalid(wide);
  ASSERT_NE(wideError, nullptr);
  // In UTF-16 units the emoji takes offsets 18 and 19, which puts the open quote at 25 and the end
  // at 30. Counted in UTF-8 bytes, where it takes four, the range would be 27 to 32.
  EXPECT_EQ(wideError->range(), (QueryRange{25, 30}));
  EXPECT_EQ(nameTexts(wide), std::vector<std::string>{"\xF0\x9F\x98\x80x"});
  ASSERT_TRUE(wide.from.has_value());
  EXPECT_EQ(wide.from->source, QuerySource::number(3));

  // A quote opened inside a name: the prefix has no names at all.
  const QueryAnalysis early = QueryAnalysis::of("select \"unit");
  EXPECT_NE(invalid(early), nullptr);
  EXPECT_TRUE(early.names.empty());
  EXPECT_EQ(early.unfinished, QueryExpected::other("Missing closing quote."));
}

TEST(QueryAnalysisTest, FailuresAwayFromTheEndAndEmptyTexts) {
  // The failure is not where the text ends.
  const QueryAnalysis commas = QueryAnalysis::of("where price > 3,000");
  ASSERT_NE(invalid(commas), nullptr);
  // The text goes on after the comma, so nothing is reported as missing at the end, while price,
  // read earlier, is kept.
  EXPECT_FALSE(commas.unfinished.has_value());
  EXPECT_EQ(nameTexts(commas), std::vector<std::string>{"price"});

  // No text, ASCII blanks and a no-break space in UTF-8 count as equally empty. They fail with an
  // empty message at 0 to 0 and ask for nothing more.
  for (std::string_view blank : {std::string_view(""), std::string_view("   \t "),
                                 std::string_view("\xC2\xA0")}) {
    const QueryAnalysis a = QueryAnalysis::of(blank);
    const QueryError* error = invalid(a);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "");
    EXPECT_EQ(error->range(), (QueryRange{0, 0}));
    EXPECT_FALSE(a.unfinished.has_value());
    EXPECT_TRUE(a.names.empty());
    EXPECT_FALSE(a.from.has_value());
  }

  const QueryAnalysis sum = QueryAnalysis::of("select sum(x)");
  // std::get throws if the text parsed after all, which also fails the test.
  const auto& failure = std::get<ParseFailure>(sum.result);
  ASSERT_TRUE(std::holds_alternative<ParseFailure::NotYet>(failure.reason));
  // The range covers sum(x), six characters from offset 7. Only sum is listed as a name; the x
  // inside the parentheses is not.
  EXPECT_EQ(std::get<ParseFailure::NotYet>(failure.reason).range, (QueryRange{7, 13}));
  EXPECT_FALSE(sum.unfinished.has_value());
  EXPECT_EQ(nameTexts(sum), std::vector<std::string>{"sum"});

  const QueryAnalysis group = QueryAnalysis::of("GROUP");
  const QueryError* groupError = invalid(group);
  ASSERT_NE(groupError, nullptr);
  EXPECT_EQ(groupError->message(), "Expected by after group.");
  EXPECT_EQ(groupError->range(), (QueryRange{0, 5}));
  // The error and the unfinished value agree here, because the error lies at the end of the text.
  EXPECT_EQ(group.unfinished, QueryExpected::other("Expected by after group."));
}

}  // namespace
}  // namespace tsr
