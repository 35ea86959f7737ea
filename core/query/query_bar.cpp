/*
 * Decides whether a text is a query or plain words, turns words into query text, and hands the
 * result to the engine. Both paths end in the same engine call, so words run exactly as their
 * query would.
 */
#include "core/query/query_bar.h"

#include <utility>
#include <variant>

#include "core/query/query_parser.h"
#include "core/query/query_token.h"
#include "core/query/quick_parser.h"

namespace tsr::QueryBar {

Task<Run> run(std::string text, QueryTable original, std::vector<QueryTab> tabs,
              Executor& executor) {
  std::string query = text;
  auto tokenized = QueryToken::tokenize(text, true);
  std::vector<QueryToken> tokens;
  // A text that fails to tokenize leaves the list empty and so takes the words path below.
  if (auto* made = std::get_if<std::vector<QueryToken>>(&tokenized)) tokens = std::move(*made);
  if (tokens.empty() || !QueryParser::startsWithClause(tokens)) {
    auto words = QuickParser::query(text, std::move(tokens), original);
    if (auto* error = std::get_if<QueryError>(&words)) {
      co_return Run{std::move(text), std::move(*error)};
    }
    query = std::get<std::string>(std::move(words));
  }
  // The table is moved only here, after QuickParser has read it.
  Task<QueryEngine::Outcome> running =
      QueryEngine::run(query, std::move(original), std::move(tabs), executor);
  QueryEngine::Outcome outcome = co_await running;
  co_return Run{std::move(query), std::move(outcome)};
}

}  // namespace tsr::QueryBar
