#pragma once

// The recursive-descent parser of query text. A query is a sequence of
// clauses, each at most once, in any order: select, from, where, sort by
// (also order by) and limit; group by is recognised and refused as not yet
// supported. Keywords are matched on the lowercased word.
//
// One parser reads one text. Every failure ends the parse at once, and what
// the parser had read stays readable afterwards for the query bar: every
// column name read (also when a later check of the same item failed), the
// source of a from clause, and, when the text ended too early, what it would
// have needed next.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_token.h"

namespace tsr {

// What a text that ended too early needed next.
struct QueryExpected {
  enum class Case : uint8_t { other, name, value, comparison };

  Case tag = Case::other;
  std::string message;  // for other: the message of the failure

  static QueryExpected other(std::string message) { return {Case::other, std::move(message)}; }
  static QueryExpected name() { return {Case::name, {}}; }
  static QueryExpected value() { return {Case::value, {}}; }
  static QueryExpected comparison() { return {Case::comparison, {}}; }

  bool operator==(const QueryExpected&) const = default;
};

// "other", "name", "value" or "comparison": how tools write the case.
std::string_view rawValue(QueryExpected::Case tag);

class QueryParser {
 public:
  // Parentheses of a condition nest at most this deep: each level is a
  // recursion, and a typed "((((…" must not run the stack out.
  static constexpr int kMaxDepth = 64;

  struct Clause {
    std::string name;     // "select", "from", "where", "limit", "sort by" or "group by"
    std::string written;  // as typed, lowercased, two words joined by one space
    int tokens = 1;
    QueryRange range;     // from the first keyword's start to the last one's end
  };

  using Outcome = std::variant<ParsedQuery, ParseFailure>;

  struct Direction {
    std::string_view word;
    bool ascending;
  };

  // The words that may follow a sort key (lowercased).
  static constexpr std::array<Direction, 6> directions = {{
      {"asc", true},
      {"smallest", true},
      {"oldest", true},
      {"desc", false},
      {"largest", false},
      {"newest", false},
  }};

  // The words of summaries, which select and plain words do not read yet.
  static constexpr std::array<std::string_view, 8> aggregates = {
      "sum", "total", "avg", "average", "min", "max", "count", "median"};

  explicit QueryParser(std::vector<QueryToken> tokens) : tokens_(std::move(tokens)) {}

  // Tokenizes strictly and parses: a tokenizing error and a text without
  // tokens (an empty message at 0..<0) are invalid.
  static Outcome parse(std::string_view text);
  // Whether a clause keyword starts the tokens (Query::isQueryText over
  // tokens already made).
  static bool startsWithClause(std::vector<QueryToken> tokens);

  // The clause loop over the tokens, from the start; one run per parser.
  Outcome parseClauses();

  // The clause that starts at token i: select, from, where or limit, or
  // sort, order or group followed by by.
  std::optional<Clause> clause(size_t i) const;

  // N of a word tab-N (any letter case, N ASCII digits fitting 64 bits,
  // leading zeros allowed).
  static std::optional<int64_t> tabNumber(std::string_view word);

  const std::vector<QueryToken>& tokens() const { return tokens_; }
  size_t at() const { return at_; }
  const std::vector<WrittenName>& seenNames() const { return seenNames_; }
  const std::optional<ParsedSource>& seenFrom() const { return seenFrom_; }
  // Set only by a failure because the tokens ran out; never cleared.
  const std::optional<QueryExpected>& endedAt() const { return endedAt_; }

 private:
  struct SelectList {
    std::optional<std::vector<WrittenName>> names;  // absent for select *
  };

  // Each reading operation returns its result with at_ past what it read,
  // or nothing with failure_ set, which ends the parse.
  std::optional<SelectList> selectClause(std::string_view written, QueryRange range);
  std::optional<std::vector<WrittenName>> selectNames(std::string_view after, QueryRange range);
  bool checkSelectItem(const WrittenName& name);
  std::optional<ParsedSource> fromClause(QueryRange range);
  std::optional<int64_t> limitClause(QueryRange range);
  ParseFailure unexpected(const QueryToken& token) const;
  // The name at at_ without moving; lowercased stop words are no names.
  std::optional<WrittenName> readName(std::initializer_list<std::string_view> excluding) const;
  QueryError expectedName(std::string_view after, QueryRange range);

  // Where conditions and sort by (query_conditions.cpp).
  std::optional<ParsedCondition> orList(std::string_view after, QueryRange range);
  std::optional<ParsedCondition> andList(std::string_view after, QueryRange range);
  std::optional<ParsedCondition> term(std::string_view after, QueryRange range);
  std::optional<ParsedCondition> comparison(const WrittenName& name);
  std::optional<WrittenValue> value(std::string_view after, QueryRange range,
                                    bool checksCommas);
  std::vector<size_t> thousandsGroups() const;
  // How many values the list from token i holds, read as values and commas
  // up to anything else: room for the values before they are read.
  size_t listLength(size_t i) const;
  std::optional<std::vector<ParsedKey>> sortKeys(std::string_view after, QueryRange range);

  const QueryToken* token(size_t i) const { return i < tokens_.size() ? &tokens_[i] : nullptr; }
  bool atEnd(size_t i) const { return i >= tokens_.size(); }
  // The range of the token at i when there is one and no clause starts at
  // it, else the fallback: where a missing part is reported.
  QueryRange foundOr(size_t i, QueryRange fallback) const;
  // Fails the parse with an invalid message over range.
  std::nullopt_t fail(std::string message, QueryRange range);
  std::nullopt_t fail(ParseFailure failure);

  std::vector<QueryToken> tokens_;
  size_t at_ = 0;
  std::vector<WrittenName> seenNames_;
  std::optional<ParsedSource> seenFrom_;
  std::optional<QueryExpected> endedAt_;
  std::optional<ParseFailure> failure_;
  int depth_ = 0;  // open parentheses of the condition being read
};

// Every byte of the text's UTF-8 form is an ASCII digit (so true for the
// empty text: callers test for emptiness first).
bool isAllDigits(std::string_view text);

}  // namespace tsr
