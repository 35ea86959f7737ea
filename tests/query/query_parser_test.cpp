/*
 * Checks the query parser against tables of query texts, where a text is paired with the Query or
 * the failure it must give. The function check sends a text down three routes, a parser it builds
 * from tokens, QueryParser::parse and Query::parse, and requires them to agree. Small builders
 * such as cmp, eq, where and fails write the expected results, and the describe overloads turn
 * results into text for failed assertions. The later tests cover what check leaves out: source
 * ranges, written names, state kept after a failure, nesting depth and clause keywords. Expected
 * positions are half-open ranges counted in UTF-16 code units.
 */
#include "core/query/query_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_token.h"

namespace tsr {
namespace {

using C = Comparison;
using QC = QueryCondition;

// The builders take numbers and dates as strings because a query value keeps its written form:
// "1.50" is expected back as "1.50", not as 1.5.
QueryValue num(std::string text) { return QueryValue::number(std::move(text)); }
QueryValue txt(std::string text) { return QueryValue::text(std::move(text)); }
QueryValue date(std::string text) { return QueryValue::date(std::string(std::move(text))); }
QC cmp(std::string column, C comparison, QueryValue value) {
  return QC::compare(std::move(column), comparison, std::move(value));
}
// The value is a number here; a comparison with text or a date goes through cmp with txt or date.
QC eq(std::string column, std::string number) { return cmp(std::move(column), C::equal, num(std::move(number))); }

// Prints the kind beside the written form, since the text '3' and the number 3 would otherwise
// look alike in a failed comparison.
std::string describe(const QueryValue& v) {
  const char* kind = v.kind == QueryValue::Kind::text ? "text" : v.kind == QueryValue::Kind::number ? "number" : "date";
  return std::string(kind) + "(" + v.written + ")";
}

std::string describe(const QueryCondition& c) {
  // std::visit needs a call operator for each alternative of the condition's node, so a new kind
  // of condition stops this from compiling until it is given one here.
  struct Visitor {
    std::string operator()(const QC::Compare& x) const {
      return x.column + " " + std::string(rawValue(x.comparison)) + " " + describe(x.value);
    }
    std::string operator()(const QC::Between& x) const {
      return x.column + " between " + describe(x.low) + " " + describe(x.high);
    }
    std::string operator()(const QC::IsEmpty& x) const { return x.column + " is empty"; }
    std::string operator()(const QC::IsNotEmpty& x) const { return x.column + " is not empty"; }
    std::string operator()(const QC::OneOf& x) const {
      std::string out = x.column + " in [";
      for (const auto& v : x.values) out += describe(v) + " ";
      return out + "]";
    }
    // Shared by All and Any. It calls describe on the members, so nested groups come out nested:
    // two empty checks joined by or print as "any{a is empty; b is empty; }".
    std::string list(const char* name, const std::vector<QueryCondition>& members) const {
      std::string out = std::string(name) + "{";
      for (const auto& m : members) out += describe(m) + "; ";
      return out + "}";
    }
    std::string operator()(const QC::All& x) const { return list("all", x.members); }
    std::string operator()(const QC::Any& x) const { return list("any", x.members); }
  };
  return std::visit(Visitor{}, c.node);
}

// Prints clauses in a fixed order, whatever order the query text had, because a Query does not
// hold that order. A missing select prints "(all)", which keeps it apart from a select that is
// present but has an empty list.
std::string describe(const Query& q) {
  std::string out = "select ";
  if (q.select) {
    for (const auto& s : *q.select) out += "[" + s + "]";
  } else {
    out += "(all)";
  }
  if (q.from) {
    // A tab number prints after # and a tab name in quotes, so tab 7 and a tab named "7" can be
    // told apart.
    if (auto* n = std::get_if<QuerySource::Number>(&q.from->value)) out += " from #" + std::to_string(n->value);
    if (auto* n = std::get_if<QuerySource::Name>(&q.from->value)) out += " from \"" + n->text + "\"";
  }
  if (q.condition) out += " where " + describe(*q.condition);
  for (const auto& k : q.sortBy) out += " sort " + k.column + (k.ascending ? " asc" : " desc");
  if (q.limit) out += " limit " + std::to_string(*q.limit);
  return out;
}

std::string describe(const std::optional<QueryExpected>& e) {
  if (!e) return "none";
  // The switch has no default, so a compiler that checks enum switches can point out a new case.
  // The "?" below is reached only by a tag outside the four listed.
  switch (e->tag) {
    case QueryExpected::Case::other: return "other(" + e->message + ")";
    case QueryExpected::Case::name: return "name";
    case QueryExpected::Case::value: return "value";
    case QueryExpected::Case::comparison: return "comparison";
  }
  return "?";
}

// A failure as the parser gives it: an invalid message over a range, or
// notYet over a range; with what the parser noted when the text ran out.
struct Failure {
  // Empty for notYet, where check compares the range and does not read the message. It is also
  // empty for a text without tokens, which counts as an invalid query with no message at {0, 0}.
  std::string message;
  // The upper bound is one past the last unit: in "from sales" the refused word is {5, 10}.
  QueryRange range;
  // Set when the parser needed more and the text was over, as in "where a = 1 and (b = 2". Unset
  // when something that is there gets in the way: "where (a = 1 limit 3" has the same message, but
  // limit stands where the parenthesis should close.
  std::optional<QueryExpected> endedAt;
  bool notYet = false;
};

// Leaving out endedAt is itself an expectation: check then requires that the parser noted nothing.
Failure fails(std::string message, int64_t from, int64_t to,
              std::optional<QueryExpected> endedAt = std::nullopt) {
  return Failure{std::move(message), {from, to}, std::move(endedAt), false};
}
Failure notYet(int64_t from, int64_t to) { return Failure{"", {from, to}, std::nullopt, true}; }
// For places where the parser wants something other than a name, a value or a comparison. The note
// then carries a message, which in the tables below is the same as the message of the error.
QueryExpected atEnd(std::string message) { return QueryExpected::other(std::move(message)); }

// These texts are compared in full with the parser's messages, so a change of wording there has to
// be made here too.
const std::string kClauses = "Clauses are select, from, where, sort by and limit.";
const std::string kFrom = "from takes a tab: tab-1, or a tab name in double quotes.";
const std::string kLimit = "limit needs a whole number from 1.";
const std::string kBetween = "between needs two values, such as between 1 and 5.";
const std::string kParen = "Missing closing parenthesis.";
// Starts in the middle of a sentence: a case puts "Unknown word 'up" in front, and the first
// character here closes that quote.
const std::string kDirection = "'. A sort direction is asc, desc, largest, smallest, newest or oldest.";

struct ParseCase {
  std::string text;
  // Which alternative is held decides the path through check: a Query means the text must parse, a
  // Failure that it must be refused.
  std::variant<Query, Failure> expected;
};

// Runs the clause loop as the query bar does, so that endedAt is readable.
void check(const ParseCase& c) {
  // Adds the query text to each failure reported while check runs; without it a failed row of a
  // table could not be told from its neighbours.
  SCOPED_TRACE(c.text);
  auto tokenized = QueryToken::tokenize(c.text, false);
  const QueryParser::Outcome direct = QueryParser::parse(c.text);
  const std::variant<Query, QueryError> query = Query::parse(c.text);

  // Declared outside the block below because endedAt is read from the parser after the clauses
  // have been parsed. Both optionals stay empty when tokenizing fails, as for an unclosed quote,
  // or gives no tokens, as for blank text.
  std::optional<QueryParser> parser;
  std::optional<QueryParser::Outcome> outcome;
  if (auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized); tokens && !tokens->empty()) {
    parser.emplace(*tokens);
    // Parsing through an object of its own is what makes endedAt available; the two static calls
    // above return just their outcome.
    outcome = parser->parseClauses();
  }

  if (auto* want = std::get_if<Query>(&c.expected)) {
    // ASSERT macros return from the current function, so a failure here ends this case and the
    // loops that call check go on to the next one. The streamed part looks at which alternative is
    // held first, since std::get on the wrong one throws.
    ASSERT_TRUE(outcome && std::holds_alternative<ParsedQuery>(*outcome))
        << (std::holds_alternative<QueryError>(query) ? std::get<QueryError>(query).message() : "");
    // Turns the parsed form, which has source ranges, into a plain Query, so the expected value
    // needs no positions.
    const Query got = std::get<ParsedQuery>(*outcome).query();
    EXPECT_EQ(got, *want) << "got:  " << describe(got) << "\nwant: " << describe(*want);
    ASSERT_TRUE(std::holds_alternative<ParsedQuery>(direct));
    EXPECT_EQ(std::get<ParsedQuery>(direct).query(), got);
    ASSERT_TRUE(std::holds_alternative<Query>(query));
    EXPECT_EQ(std::get<Query>(query), got);
    // A text that parses must leave no note behind, even if the parser reached the end of the text
    // while it looked for more. The parser exists here, because outcome is filled only after it.
    EXPECT_FALSE(parser->endedAt().has_value());
    return;
  }

  const Failure& want = std::get<Failure>(c.expected);
  // The streamed expression runs only when the assertion fails, and direct then holds a
  // ParsedQuery, so this std::get does not throw.
  ASSERT_TRUE(std::holds_alternative<ParseFailure>(direct))
      << "parsed as " << describe(std::get<ParsedQuery>(direct).query());
  const ParseFailure& failure = std::get<ParseFailure>(direct);
  ASSERT_TRUE(std::holds_alternative<QueryError>(query));
  const QueryError& error = std::get<QueryError>(query);
  // An unsupported form has just a range in ParseFailure. Query::parse must turn it into an error
  // with one fixed sentence over that same range, so both layers are compared.
  if (want.notYet) {
    ASSERT_TRUE(std::holds_alternative<ParseFailure::NotYet>(failure.reason));
    EXPECT_EQ(std::get<ParseFailure::NotYet>(failure.reason).range, want.range);
    EXPECT_EQ(error, QueryError("TsR cannot read that yet.", want.range));
  } else {
    ASSERT_TRUE(std::holds_alternative<ParseFailure::Invalid>(failure.reason));
    EXPECT_EQ(std::get<ParseFailure::Invalid>(failure.reason).error.message(), want.message);
    EXPECT_EQ(std::get<ParseFailure::Invalid>(failure.reason).error.range(), want.range)
        << std::get<ParseFailure::Invalid>(failure.reason).error.range().lowerBound << ".."
        << std::get<ParseFailure::Invalid>(failure.reason).error.range().upperBound;
    EXPECT_EQ(error, QueryError(want.message, want.range));
  }
  // Without a parser there is nothing to ask for endedAt, so such a case may not expect a note;
  // the else branch catches a table row that does.
  if (parser) {
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(*outcome));
    EXPECT_EQ(parser->endedAt(), want.endedAt)
        << "got " << describe(parser->endedAt()) << ", want " << describe(want.endedAt);
  } else {
    EXPECT_FALSE(want.endedAt.has_value());
  }
}

// Leaves the other clauses unset, so a case built with it also checks that the parser adds no
// select, source, sort or limit.
Query where(QC condition) {
  Query q;
  q.condition = std::move(condition);
  return q;
}

// Mixes texts that parse with texts that fail, so the edges of a rule stand side by side. The
// Query objects up to the table are the expected results that are too long to write inside a row.
TEST(QueryParserTest, ParsesClausesSelectFromAndLimit) {
  Query full;
  full.select = std::vector<std::string>{"a", "b"};
  full.from = QuerySource::number(2);
  full.condition = QC::all({cmp("c", C::greaterOrEqual, num("10")), QC::isEmpty("d")});
  full.sortBy = {QuerySortKey("a", false)};
  full.limit = 5;
  Query starLimit;
  starLimit.limit = 3;
  // An aggregate word standing alone is an ordinary column name, so "select count" selects a
  // column called count. With something after it that is not a new clause, as in "select count x",
  // the item is refused as not yet readable.
  Query count;
  count.select = std::vector<std::string>{"count"};
  Query countFrom = count;
  countFrom.from = QuerySource::number(1);
  Query from7, from0, fromName, limit10;
  from7.from = QuerySource::number(7);
  // The parser takes tab 0 as written and leaves its meaning to others, whereas "limit 0" is
  // refused.
  from0.from = QuerySource::number(0);
  // A doubled quote inside a quoted name stands for one quote, so the text "My ""tab""" in its
  // outer quotes reads as My "tab".
  fromName.from = QuerySource::name("My \"tab\"");
  // Expected for "limit 010": leading zeros are dropped here, while a condition value such as 007
  // is refused as a number.
  limit10.limit = 10;
  Query quotedSelect;
  quotedSelect.select = std::vector<std::string>{"Unit price", "x"};
  // Expected for a text that writes limit, sort by, from and select in that order. Clauses may
  // come in any order, but a second one of the same kind is refused.
  Query anyOrder;
  anyOrder.limit = 2;
  anyOrder.sortBy = {QuerySortKey("b", true)};
  anyOrder.from = QuerySource::number(3);
  anyOrder.select = std::vector<std::string>{"a"};

  // An error marks the unexpected token if there is one: in "select a, *" the star is {10, 11}. If
  // the text ends or a new clause begins, it marks the word or comma that was left waiting, and
  // only the end of the text sets endedAt. A refused formula covers its whole item: "f(x, (y))"
  // runs from 7 to 16, since a comma inside parentheses does not end it.
  const ParseCase cases[] = {
      {"", fails("", 0, 0)},
      {" \t\xC2\xA0 ", fails("", 0, 0)},
      {"select a, b from tab-2 where c >= 10 and d is empty sort by a desc limit 5", full},
      {"select * limit 3", starLimit},
      {"select *", Query{}},
      {"GROUP BY a", notYet(0, 8)},
      {"select a group by a", notYet(9, 17)},
      {"select", fails("Expected a column name after select.", 0, 6, QueryExpected::name())},
      {"SELECT a,", fails("Expected a column name after the comma.", 8, 9, QueryExpected::name())},
      {"select a, *", fails("Expected a column name after the comma.", 10, 11)},
      {"select from tab-1", fails("Expected a column name after select.", 0, 6)},
      {"select *, a", fails("select * takes no other columns.", 7, 9)},
      {"select *,", fails("Expected a column name after the comma.", 8, 9, QueryExpected::name())},
      {"select * a", fails("Unknown word 'a'. " + kClauses, 9, 10)},
      {"select sum(price)", notYet(7, 17)},
      {"select SUM(price), b", notYet(7, 17)},
      {"select price * 2, name", fails("Formulas in select come in a later version.", 7, 16)},
      {"select a + b", fails("Formulas in select come in a later version.", 7, 12)},
      {"select a / b from tab-1", fails("Formulas in select come in a later version.", 7, 12)},
      {"select a as b", fails("Formulas in select come in a later version.", 7, 13)},
      {"select a -b", fails("Formulas in select come in a later version.", 7, 11)},
      {"select f(x, (y)), b", fails("Formulas in select come in a later version.", 7, 16)},
      {"select f(x", fails("Formulas in select come in a later version.", 7, 10)},
      {"select count from tab-1", countFrom},
      {"select count x", notYet(7, 14)},
      {"select count", count},
      {"select max as m", notYet(7, 15)},
      {"select \"sum\"(x)", fails("Formulas in select come in a later version.", 7, 15)},
      {"select \"Unit price\", x", quotedSelect},
      {"select a 'x'", fails("Unexpected ''x''. " + kClauses, 9, 12)},
      {"select a = 1", fails("Unexpected '='. " + kClauses, 9, 10)},
      {"select a select b", fails("A query has at most one select.", 9, 15)},
      {"select * select b", fails("A query has at most one select.", 9, 15)},
      {"sort by a order by b", fails("A query has at most one sort by.", 10, 18)},
      {"limit 1 LIMIT 2", fails("A query has at most one limit.", 8, 13)},
      {"from tab-1 from tab-2", fails("A query has at most one from.", 11, 15)},
      {"where a = 1 where b = 2", fails("A query has at most one where.", 12, 17)},
      {"limit 2 sort by b from tab-3 select a", anyOrder},
      {"where a = 1 order", fails("Expected by after order.", 12, 17, atEnd("Expected by after order."))},
      {"GROUP", fails("Expected by after group.", 0, 5, atEnd("Expected by after group."))},
      {"Sort", fails("Expected by after sort.", 0, 4, atEnd("Expected by after sort."))},
      {"sort a", fails("Expected by after sort.", 0, 4)},
      {"order x by", fails("Expected by after order.", 0, 5)},
      {"group 'by'", fails("Expected by after group.", 0, 5)},
      {"hello", fails("Unknown word 'hello'. " + kClauses, 0, 5)},
      {"select a )", fails("This ) has no opening parenthesis.", 9, 10)},
      {"select a)", fails("This ) has no opening parenthesis.", 8, 9)},
      {", a", fails("Unexpected ','. " + kClauses, 0, 1)},
      {"'x' select a", fails("Unexpected ''x''. " + kClauses, 0, 3)},
      {"\"x\"", fails("Unexpected '\"x\"'. " + kClauses, 0, 3)},
      {"from sales", fails(kFrom, 5, 10)},
      {"from TAB-007", from7},
      {"from tab-0", from0},
      {"from \"My \"\"tab\"\"\"", fromName},
      {"from 'x'", fails(kFrom, 5, 8)},
      {"from tab-", fails(kFrom, 5, 9)},
      {"from tab-1x", fails(kFrom, 5, 11)},
      {"from tab-99999999999999999999", fails(kFrom, 5, 29)},
      {"from (", fails(kFrom, 5, 6)},
      {"from", fails(kFrom, 0, 4, atEnd(kFrom))},
      {"from limit 3", fails(kFrom, 0, 4)},
      {"limit 0", fails(kLimit, 6, 7)},
      {"limit -3", fails(kLimit, 6, 8)},
      {"limit 2.5", fails(kLimit, 6, 9)},
      {"limit ten", fails(kLimit, 6, 9)},
      {"limit 99999999999999999999", fails(kLimit, 6, 26)},
      {"limit 9223372036854775807", [] { Query q; q.limit = INT64_MAX; return q; }()},
      {"limit '5'", fails(kLimit, 6, 9)},
      {"limit 010", limit10},
      {"limit", fails(kLimit, 0, 5, atEnd(kLimit))},
      {"limit where a = 1", fails(kLimit, 0, 5)},
      {"limit 5 where", fails("Expected a condition after where.", 8, 13, QueryExpected::name())},
      {"\"abc", fails("Missing closing quote.", 0, 4)},
      {"select a where", fails("Expected a condition after where.", 9, 14, QueryExpected::name())},
  };
  // The loop survives a failed ASSERT because check is a function of its own, so one run shows all
  // the bad rows.
  for (const ParseCase& c : cases) check(c);
}

// Fixes how conditions group: and binds tighter than or, so "a = 1 or b = 2 and c = 3" is an any
// whose second member is an all. Parentheses around one condition leave no trace, but a
// parenthesised or inside an or stays a member of its own and is not merged.
TEST(QueryParserTest, ParsesWhereConditionsAndSortBy) {
  Query sortDesc;
  // The second key has no direction in the text, which means ascending.
  sortDesc.sortBy = {QuerySortKey("a", false), QuerySortKey("b", true)};
  Query sortLimit;
  sortLimit.sortBy = {QuerySortKey("a", false)};
  sortLimit.limit = 3;
  Query sortAscLimit;
  sortAscLimit.sortBy = {QuerySortKey("a", true)};
  sortAscLimit.limit = 3;
  // Six direction words map to one flag: desc, largest and newest give false, and asc, smallest
  // and oldest give true. Letter case does not matter, as "Largest" shows.
  Query directions;
  directions.sortBy = {QuerySortKey("a", false), QuerySortKey("b", false), QuerySortKey("c", true),
                       QuerySortKey("d", true), QuerySortKey("e", true), QuerySortKey("Due date", false)};
  // Four bytes in UTF-8 but two UTF-16 units, which shows the unit of the ranges. In its case the
  // x starts at 6 + 2 + 3 = 11; counting bytes would give 13, and counting code points 10.
  const std::string emoji = "\xF0\x9F\x98\x80";

  // The comma rows show when a number is taken to have thousands separators: one to three digits,
  // then groups of exactly three. So "12,345,67" is reported as 12,345 over {15, 21}, while "1,23"
  // and "1234,567" fail at the comma itself. Inside in ( ) the comma separates values, so (1,234)
  // is the two values 1 and 234. After contains, 1,000 gets the plain comma error as well.
  const ParseCase cases[] = {
      {"where a = 1 or b = 2 and c = 3", where(QC::any({eq("a", "1"), QC::all({eq("b", "2"), eq("c", "3")})}))},
      {"where (a = 1 or b = 2) and c = 3", where(QC::all({QC::any({eq("a", "1"), eq("b", "2")}), eq("c", "3")}))},
      {"where a = 1 or (b = 2 or c = 3)", where(QC::any({eq("a", "1"), QC::any({eq("b", "2"), eq("c", "3")})}))},
      {"where ((a = 1))", where(eq("a", "1"))},
      {"where a = 1 AND b = 2 Or c = 3", where(QC::any({QC::all({eq("a", "1"), eq("b", "2")}), eq("c", "3")}))},
      {"where a = 1 and (b = 2", fails(kParen, 16, 17, atEnd(kParen))},
      {"where (a = 1 limit 3", fails(kParen, 6, 7)},
      {"where a = 1)", fails("This ) has no opening parenthesis.", 11, 12)},
      {"where price", fails("Expected a comparison after price.", 6, 11, QueryExpected::comparison())},
      {"where \"Unit price\"", fails("Expected a comparison after \"Unit price\".", 6, 18, QueryExpected::comparison())},
      {"where price limit 3", fails("Expected a comparison after price.", 6, 11)},
      {"where price >", fails("Expected a value after >.", 12, 13, QueryExpected::value())},
      {"where price > limit 5", fails("Expected a value after >.", 12, 13)},
      {"where price == 3", where(eq("price", "3"))},
      {"where price <> 3", where(cmp("price", C::notEqual, num("3")))},
      {"where price \xE2\x89\xA0 3", where(cmp("price", C::notEqual, num("3")))},
      {"where p != 3 and q < 1 and r <= 1 and s > 1 and t >= 1",
       where(QC::all({cmp("p", C::notEqual, num("3")), cmp("q", C::less, num("1")), cmp("r", C::lessOrEqual, num("1")),
                      cmp("s", C::greater, num("1")), cmp("t", C::greaterOrEqual, num("1"))}))},
      {"where p \xE2\x89\xA4 1 or q \xE2\x89\xA5 2",
       where(QC::any({cmp("p", C::lessOrEqual, num("1")), cmp("q", C::greaterOrEqual, num("2"))}))},
      {"where price ! 3", fails("Expected a comparison after price.", 12, 13)},
      {"where price * 3", fails("Expected a comparison after price.", 12, 13)},
      {"where a 'x'", fails("Expected a comparison after a.", 8, 11)},
      {"where a foo 1", fails("Expected a comparison after a.", 8, 11)},
      {"where name = bob", fails("Put text in quotes: \"bob\".", 13, 16)},
      {"where name = 'bob'", where(cmp("name", C::equal, txt("bob")))},
      {"where name = \"it's\"", where(cmp("name", C::equal, txt("it's")))},
      {"where day = 2024-03-01", where(cmp("day", C::equal, date("2024-03-01")))},
      // The cell classifier reads a leading zero as a code, not a number.
      {"where n = 007", fails("Put text in quotes: \"007\".", 10, 13)},
      {"where n = 1.50", where(eq("n", "1.50"))},
      {"where n > -12.5", where(cmp("n", C::greater, num("-12.5")))},
      {"where amount > 1,234",
       fails("A number goes without thousands commas: write 1234, or quote it as \"1,234\".", 15, 20)},
      {"where amount > -1,000,000.5",
       fails("A number goes without thousands commas: write -1000000.5, or quote it as \"-1,000,000.5\".", 15, 27)},
      {"where amount > 12,345,67",
       fails("A number goes without thousands commas: write 12345, or quote it as \"12,345\".", 15, 21)},
      {"where amount > 1,23", fails("Unexpected ','. " + kClauses, 16, 17)},
      {"where amount > 1234,567", fails("Unexpected ','. " + kClauses, 19, 20)},
      {"where amount in (1,234)", where(QC::oneOf("amount", {num("1"), num("234")}))},
      {"where x contains 1,000", fails("Unexpected ','. " + kClauses, 18, 19)},
      {"where x contains 'ab'", where(cmp("x", C::contains, txt("ab")))},
      {"where a between 1 and 5", where(QC::between("a", num("1"), num("5")))},
      {"where a between 1,000 and 5",
       fails("A number goes without thousands commas: write 1000, or quote it as \"1,000\".", 16, 21)},
      {"where a between 1 and 5,000",
       fails("A number goes without thousands commas: write 5000, or quote it as \"5,000\".", 22, 27)},
      {"where a between 1", fails(kBetween, 8, 17, atEnd(kBetween))},
      {"where a between 1 or 5", fails(kBetween, 8, 17)},
      {"where a between", fails("Expected a value after between.", 8, 15, QueryExpected::value())},
      {"where a between 1 and", fails("Expected a value after and.", 18, 21, QueryExpected::value())},
      {"where a IS NOT EMPTY", where(QC::isNotEmpty("a"))},
      {"where a is empty", where(QC::isEmpty("a"))},
      {"where a is not", fails("Expected empty after is not.", 11, 14, atEnd("Expected empty after is not."))},
      {"where a is not 5", fails("Expected empty after is not.", 15, 16)},
      {"where a is not limit 1", fails("Expected empty after is not.", 11, 14)},
      {"where a is null", fails("Expected empty or not empty after is.", 11, 15)},
      {"where a is", fails("Expected empty or not empty after is.", 8, 10, atEnd("Expected empty or not empty after is."))},
      {"where a is limit 1", fails("Expected empty or not empty after is.", 8, 10)},
      {"where a STARTS WITH 'x'", where(cmp("a", C::startsWith, txt("x")))},
      {"where a ends with 'x'", where(cmp("a", C::endsWith, txt("x")))},
      {"where a starts 'x'", fails("Expected with after starts.", 15, 18)},
      {"where a ENDS", fails("Expected with after ends.", 8, 12, atEnd("Expected with after ends."))},
      {"where a starts with", fails("Expected a value after starts with.", 8, 19, QueryExpected::value())},
      {"where a Starts With limit 1", fails("Expected a value after starts with.", 8, 19)},
      {"where a in (3, 3, 1)", where(QC::oneOf("a", {num("3"), num("3"), num("1")}))},
      {"where a in ('x', 2024-03-01)", where(QC::oneOf("a", {txt("x"), date("2024-03-01")}))},
      {"where a in 1, 2", fails("Expected ( after in.", 11, 12)},
      {"where a in", fails("Expected ( after in.", 8, 10, atEnd("Expected ( after in."))},
      {"where a in ()", fails("Expected a value after (.", 12, 13)},
      {"where a in (1 2)", fails(kParen, 11, 12)},
      {"where a in (1", fails(kParen, 11, 12, atEnd(kParen))},
      {"where a in (1,", fails("Expected a value after the comma.", 13, 14, QueryExpected::value())},
      {"where a in (", fails("Expected a value after (.", 11, 12, QueryExpected::value())},
      {"where and = 1", fails("Expected a condition after where.", 6, 9)},
      {"where a = and", fails("Expected a value after =.", 10, 13)},
      {"where a = OR", fails("Expected a value after =.", 10, 12)},
      {"where a = (", fails("Expected a value after =.", 10, 11)},
      {"where a = 1 and", fails("Expected a condition after and.", 12, 15, QueryExpected::name())},
      {"where a = 1 Or", fails("Expected a condition after Or.", 12, 14, QueryExpected::name())},
      {"where a = 1 and limit 2", fails("Expected a condition after and.", 12, 15)},
      {"where (", fails("Expected a condition after (.", 6, 7, QueryExpected::name())},
      {"where limit 1", fails("Expected a condition after where.", 0, 5)},
      {"where a = 1 and b", fails("Expected a comparison after b.", 16, 17, QueryExpected::comparison())},
      {"where 'a' = 1", fails("Expected a condition after where.", 6, 9)},
      {"where \"a\"\"b\" = 1", where(eq("a\"b", "1"))},
      {"where " + emoji + " = x", fails("Put text in quotes: \"x\".", 11, 12)},
      {"where\xC2\xA0" "a\xC2\xA0=\xC2\xA0" "1", where(eq("a", "1"))},
      {"where a = \xFF", fails("Put text in quotes: \"\xEF\xBF\xBD\".", 10, 11)},
      {"sort by a desc, b", sortDesc},
      {"sort by a up", fails("Unknown word 'up" + kDirection, 10, 12)},
      {"sort by a DESC limit 3", sortLimit},
      {"sort by a limit 3", sortAscLimit},
      {"ORDER BY a Largest, b newest, c oldest, d smallest, e asc, \"Due date\" desc", directions},
      {"order by", fails("Expected a column name after order by.", 0, 8, QueryExpected::name())},
      {"sort by 'a'", fails("Expected a column name after sort by.", 8, 11)},
      {"sort by a,", fails("Expected a column name after the comma.", 9, 10, QueryExpected::name())},
      {"sort by limit 1", fails("Expected a column name after sort by.", 0, 7)},
      {"sort by a desc desc", fails("Unknown word 'desc'. " + kClauses, 15, 19)},
      {"sort by a b", fails("Unknown word 'b" + kDirection, 10, 11)},
  };
  for (const ParseCase& c : cases) check(c);
}

TEST(QueryParserTest, ParsedQueryKeepsSpansAndWrittenForms) {
  // The ranges below are offsets into this string, so a change to it moves the numbers after that
  // point.
  const std::string text =
      "select a, \"Unit price\" from TAB-02 where c >= 10 and \"d\" in (1, 'x') sort by a desc";
  // The outcome has to stay alive for the whole test, because parsed and the references taken from
  // it point into it.
  auto outcome = QueryParser::parse(text);
  ASSERT_TRUE(std::holds_alternative<ParsedQuery>(outcome));
  const ParsedQuery& parsed = std::get<ParsedQuery>(outcome);
  // Clauses are recorded under one fixed name in lower case, not as they were written.
  EXPECT_EQ(parsed.clauses, (std::set<std::string>{"select", "from", "where", "sort by"}));
  ASSERT_TRUE(parsed.select.has_value());
  ASSERT_EQ(parsed.select->size(), 2u);
  const WrittenName& unit = (*parsed.select)[1];
  // The text is the name without its quotes and is what a column is matched by; raw and the range
  // include them. The opening quote is at 10 and the twelve characters end at 22.
  EXPECT_EQ(unit.text, "Unit price");
  EXPECT_EQ(unit.raw, "\"Unit price\"");
  EXPECT_TRUE(unit.quoted);
  EXPECT_EQ(unit.range, (QueryRange{10, 22}));
  ASSERT_TRUE(parsed.from.has_value());
  // The source is normalised to the number 2, while written keeps the capitals and the zero of
  // TAB-02.
  EXPECT_EQ(parsed.from->source, QuerySource::number(2));
  EXPECT_EQ(parsed.from->written, "TAB-02");
  EXPECT_EQ(parsed.from->range, (QueryRange{28, 34}));
  ASSERT_TRUE(parsed.condition.has_value());
  const auto& all = std::get<ParsedCondition::All>(parsed.condition->node);
  ASSERT_EQ(all.members.size(), 2u);
  const auto& compare = std::get<ParsedCondition::Compare>(all.members[0].node);
  EXPECT_EQ(compare.value.range, (QueryRange{46, 48}));
  const auto& in = std::get<ParsedCondition::OneOf>(all.members[1].node);
  EXPECT_EQ(in.name.raw, "\"d\"");
  ASSERT_EQ(in.values.size(), 2u);
  // The value drops the quotes but its range covers them: 'x' takes up 64 to 67.
  EXPECT_EQ(in.values[1].value, QueryValue::text("x"));
  EXPECT_EQ(in.values[1].range, (QueryRange{64, 67}));
  ASSERT_EQ(parsed.sortBy.size(), 1u);
  EXPECT_EQ(parsed.sortBy[0].name.range, (QueryRange{77, 78}));
  EXPECT_FALSE(parsed.sortBy[0].ascending);

  std::vector<std::string> names;
  for (const WrittenName& name : parsed.writtenNames()) names.push_back(name.raw);
  // The column a appears twice, once from select and once from sort by. Names are listed by place
  // in the text, not reduced to distinct columns.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "\"Unit price\"", "c", "\"d\"", "a"}));
}

// The star leaves no column list, so the set of clauses is what tells "select *" from a query
// without select. The plain Query loses that difference, which is why the earlier table expects an
// empty Query for "select *".
TEST(QueryParserTest, SelectStarCountsAsASelectClause) {
  auto outcome = QueryParser::parse("select * where a is empty");
  const ParsedQuery& parsed = std::get<ParsedQuery>(outcome);
  EXPECT_EQ(parsed.clauses, (std::set<std::string>{"select", "where"}));
  EXPECT_FALSE(parsed.select.has_value());
  EXPECT_FALSE(parsed.query().select.has_value());
}

// The order follows the text and not a fixed order of clauses: with sort by written first, its
// name d comes before the names of where and select. Names inside nested conditions are included.
TEST(QueryParserTest, WrittenNamesComeInTextOrder) {
  struct NamesCase {
    std::string text;
    std::vector<std::string> names;
  };
  const NamesCase cases[] = {
      {"sort by d where c = 1 select b, a", {"d", "c", "b", "a"}},
      {"where x between 1 and 2 or (y is empty and z in (1)) select w", {"x", "y", "z", "w"}},
      {"limit 3", {}},
  };
  for (const NamesCase& c : cases) {
    auto outcome = QueryParser::parse(c.text);
    ASSERT_TRUE(std::holds_alternative<ParsedQuery>(outcome)) << c.text;
    std::vector<std::string> names;
    // Starts below zero so that a name at offset 0 would pass. The comparison is strict, so no two
    // names share a start; namePositions in query_fixtures.h relies on this when it uses the start
    // as a map key.
    int64_t previous = -1;
    for (const WrittenName& name : std::get<ParsedQuery>(outcome).writtenNames()) {
      names.push_back(name.text);
      EXPECT_LT(previous, name.range.lowerBound) << c.text;
      previous = name.range.lowerBound;
    }
    EXPECT_EQ(names, c.names) << c.text;
  }
}

// A caller can still ask the parser what it had read when parsing failed. Here where breaks off
// after x, yet the selected name, the source and the unfinished x are all there.
TEST(QueryParserTest, StateStaysReadableAfterAFailure) {
  auto tokens = std::get<std::vector<QueryToken>>(
      QueryToken::tokenize("select a from tab-1 where x", false));
  QueryParser parser(std::move(tokens));
  auto outcome = parser.parseClauses();
  ASSERT_TRUE(std::holds_alternative<ParseFailure>(outcome));
  // The text ran out just after a column name, so the note says that a comparison should follow.
  EXPECT_EQ(parser.endedAt(), QueryExpected::comparison());
  ASSERT_EQ(parser.seenNames().size(), 2u);
  EXPECT_EQ(parser.seenNames()[0].text, "a");
  EXPECT_EQ(parser.seenNames()[1].text, "x");
  ASSERT_TRUE(parser.seenFrom().has_value());
  EXPECT_EQ(parser.seenFrom()->source, QuerySource::number(1));

  // A name whose item check fails is seen all the same.
  auto sum = std::get<std::vector<QueryToken>>(QueryToken::tokenize("select sum(x)", false));
  QueryParser aggregate(std::move(sum));
  auto refused = aggregate.parseClauses();
  ASSERT_TRUE(std::holds_alternative<ParseFailure::NotYet>(std::get<ParseFailure>(refused).reason));
  // Just sum is recorded. The x in the parentheses is not, because the item is refused as a whole
  // and not read as columns. There is no endedAt either, since the refusal did not come from the
  // text running out.
  ASSERT_EQ(aggregate.seenNames().size(), 1u);
  EXPECT_EQ(aggregate.seenNames()[0].text, "sum");
  EXPECT_FALSE(aggregate.endedAt().has_value());
}

// Wraps one condition in the given number of parentheses: a depth of 2 gives "where ((a = 1))".
// The first one is at offset 6, so the n-th is at 6 + n - 1.
std::string nested(int depth) {
  return "where " + std::string(static_cast<size_t>(depth), '(') + "a = 1" +
         std::string(static_cast<size_t>(depth), ')');
}

TEST(QueryParserTest, ParenthesesNestAtMost64Deep) {
  // The deepest nesting allowed gives the same Query as no parentheses at all. This line follows
  // kMaxDepth, but the 65, the message and {70, 71} below are written out and must be changed
  // along with it.
  auto deepest = Query::parse(nested(QueryParser::kMaxDepth));
  ASSERT_TRUE(std::holds_alternative<Query>(deepest));
  EXPECT_EQ(std::get<Query>(deepest), where(eq("a", "1")));

  // The 65th "(" is at offset 6 + 64.
  const std::string message = "Parentheses nest at most 64 deep.";
  // One text is balanced, one ends right after the 65th parenthesis, and one has a million. All
  // must stop at the same place, so neither the missing rest of a text nor its size changes the
  // result. The cut text shows that the depth error comes before any note that a condition is
  // missing.
  for (const std::string& text : {nested(65), nested(65).substr(0, 6 + 65), nested(1'000'000)}) {
    auto tokens = std::get<std::vector<QueryToken>>(QueryToken::tokenize(text, false));
    QueryParser parser(std::move(tokens));
    auto outcome = parser.parseClauses();
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(outcome));
    const auto& invalid = std::get<ParseFailure::Invalid>(std::get<ParseFailure>(outcome).reason);
    EXPECT_EQ(invalid.error, QueryError(message, {70, 71}));
    EXPECT_FALSE(parser.endedAt().has_value());
  }
  // Depth is nesting, not a count: many parenthesised members side by side parse.
  std::string wide = "where (a = 1)";
  for (int i = 0; i < 200; ++i) wide += " or (a = 1)";
  auto parsed = Query::parse(wide);
  ASSERT_TRUE(std::holds_alternative<Query>(parsed));
  // The first condition and the 200 added ones are members of one flat list, 201 in total.
  EXPECT_EQ(std::get<QC::Any>(std::get<Query>(parsed).condition->node).members.size(), 201u);
}

// The test looks at how the text begins, not at whether it parses: "select" alone counts, and so
// does "group by", which the parser refuses. Two-word keywords need both words, so "sort x" does
// not count, and neither does a quoted "select". The last row has a dotted capital I, which must
// not match the plain i of limit.
TEST(QueryTextTest, TellsQueryTextFromPlainWords) {
  struct TextCase {
    std::string text;
    bool query;
  };
  const TextCase cases[] = {
      {"Order  by x", true},  {"LIMIT 3", true},      {"select", true},   {"where \"x", true},
      {"group by", true},     {"From tab-1", true},   {"sort x", false},  {"\"select\" a", false},
      {"price > 3", false},   {"", false},            {"   ", false},     {"sort", false},
      {"( select", false},    {"selected", false},    {"L\xC4\xB0MIT 3", false},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Query::isQueryText(c.text), c.query) << c.text;
  // Query text may still fail to parse.
  auto parsed = Query::parse("where \"x");
  ASSERT_TRUE(std::holds_alternative<QueryError>(parsed));
  // The range runs from the opening quote to the end of the text.
  EXPECT_EQ(std::get<QueryError>(parsed), QueryError("Missing closing quote.", {6, 8}));
}

TEST(QueryParserTest, TabNumbersAndDigits) {
  EXPECT_EQ(QueryParser::tabNumber("tab-2"), 2);
  EXPECT_EQ(QueryParser::tabNumber("TAB-0002"), 2);
  // The largest value that fits in 64 signed bits is accepted, and one more gives no number
  // instead of wrapping round.
  EXPECT_EQ(QueryParser::tabNumber("Tab-9223372036854775807"), INT64_MAX);
  EXPECT_EQ(QueryParser::tabNumber("tab-9223372036854775808"), std::nullopt);
  // At least one digit must follow the hyphen, and a sign is not a digit, so "tab--1" is no tab
  // number.
  EXPECT_EQ(QueryParser::tabNumber("tab-"), std::nullopt);
  EXPECT_EQ(QueryParser::tabNumber("tab--1"), std::nullopt);
  EXPECT_EQ(QueryParser::tabNumber("tab-\xEF\xBC\x91"), std::nullopt);  // a fullwidth 1
  EXPECT_EQ(QueryParser::tabNumber("tab2"), std::nullopt);
  // True for the empty string, as no character breaks the rule. A caller that needs a number has
  // to check for emptiness itself.
  EXPECT_TRUE(isAllDigits(""));
  EXPECT_TRUE(isAllDigits("0123456789"));
  EXPECT_FALSE(isAllDigits("12a"));
  // Digits are the ASCII ones; digits of other scripts do not count, just as the fullwidth 1 above
  // does not.
  EXPECT_FALSE(isAllDigits("\xD9\xA1"));  // an Arabic-Indic 1
}

// The argument of clause is a token index: here 0 is ORDER, 1 is BY, 2 is x and 3 is Where. It can
// be called without parsing first.
TEST(QueryParserTest, ClauseKeywordsKeepTheirWrittenForm) {
  auto tokens = std::get<std::vector<QueryToken>>(QueryToken::tokenize("ORDER   BY x Where", false));
  QueryParser parser(std::move(tokens));
  auto sort = parser.clause(0);
  ASSERT_TRUE(sort.has_value());
  // Both spellings share the name "sort by", which is how "sort by a order by b" is caught as a
  // repeat. The written form stays "order by" for use in messages, in lower case and with one
  // space, while the range covers the three spaces of the text: 5 + 3 + 2 = 10.
  EXPECT_EQ(sort->name, "sort by");
  EXPECT_EQ(sort->written, "order by");
  EXPECT_EQ(sort->tokens, 2);
  EXPECT_EQ(sort->range, (QueryRange{0, 10}));
  // A BY on its own starts no clause, so the second word of a keyword is not mistaken for a new
  // one.
  EXPECT_FALSE(parser.clause(1).has_value());
  EXPECT_FALSE(parser.clause(2).has_value());
  ASSERT_TRUE(parser.clause(3).has_value());
  EXPECT_EQ(parser.clause(3)->written, "where");
  // An index one past the last token gives nothing, so a caller may ask at the end of the text.
  EXPECT_FALSE(parser.clause(4).has_value());
}

}  // namespace
}  // namespace tsr
