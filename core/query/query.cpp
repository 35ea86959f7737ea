/*
 * Reduces the parser's outcome to what callers of Query need: a plain query or one QueryError.
 * Parsing goes through the whole grammar, while the query-text test stops after tokenizing and
 * looking at the start.
 */
#include "core/query/query.h"

#include "core/query/parsed_query.h"
#include "core/query/query_parser.h"
#include "core/query/query_token.h"

namespace tsr {

// Defined outside the class because QueryCondition is still incomplete where All and Any are
// declared.
bool QueryCondition::All::operator==(const All& other) const { return members == other.members; }
bool QueryCondition::Any::operator==(const Any& other) const { return members == other.members; }
bool QueryCondition::operator==(const QueryCondition& other) const { return node == other.node; }

std::variant<Query, QueryError> Query::parse(std::string_view text) {
  QueryParser::Outcome outcome = QueryParser::parse(text);
  if (auto* parsed = std::get_if<ParsedQuery>(&outcome)) return parsed->query();
  ParseFailure& failure = std::get<ParseFailure>(outcome);
  if (auto* invalid = std::get_if<ParseFailure::Invalid>(&failure.reason)) {
    return std::move(invalid->error);
  }
  // With Invalid ruled out, NotYet is the only alternative left, so this get cannot throw.
  return QueryError("TsR cannot read that yet.", std::get<ParseFailure::NotYet>(failure.reason).range);
}

bool Query::isQueryText(std::string_view text) {
  auto tokenized = QueryToken::tokenize(text, true);
  auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized);
  if (!tokens) return false;
  return QueryParser::startsWithClause(std::move(*tokens));
}

}  // namespace tsr
