/*
 * Tokenizes and parses a text once and gathers what is known of it, whether or not it parses. On
 * success the names and source come from the parsed query, and on a parse failure from what the
 * parser recorded on its way. A text that fails to tokenize is analysed again up to the failing
 * quote.
 */
#include "core/query/query_analysis.h"

#include <cstdint>

#include "core/query/query_text.h"

namespace tsr {

QueryAnalysis QueryAnalysis::of(std::string_view text) {
  auto tokenized = QueryToken::tokenize(text, false);
  if (auto* error = std::get_if<QueryError>(&tokenized)) {
    // The quote that failed is the first one left open, so the text before
    // it always tokenizes and this recursion is one level deep.
    QueryAnalysis prefix =
        of(text.substr(0, static_cast<size_t>(queryByteOffset(text, error->range().lowerBound))));
    QueryAnalysis analysis;
    // Reads the message before the next line moves the error away.
    analysis.unfinished = QueryExpected::other(error->message());
    analysis.result = ParseFailure::invalid(std::move(*error));
    analysis.names = std::move(prefix.names);
    analysis.from = std::move(prefix.from);
    return analysis;
  }
  auto& tokens = std::get<std::vector<QueryToken>>(tokenized);
  QueryAnalysis analysis;
  if (tokens.empty()) {
    analysis.result = ParseFailure::invalid(QueryError("", {0, 0}));
    return analysis;
  }
  QueryParser parser(std::move(tokens));
  QueryParser::Outcome outcome = parser.parseClauses();
  if (auto* parsed = std::get_if<ParsedQuery>(&outcome)) {
    // The names and source are taken first, because the parsed query is then moved into the
    // result.
    analysis.names = parsed->writtenNames();
    analysis.from = parsed->from;
    analysis.result = std::move(*parsed);
  } else {
    analysis.result = std::move(std::get<ParseFailure>(outcome));
    analysis.unfinished = parser.endedAt();
    analysis.names = parser.seenNames();
    analysis.from = parser.seenFrom();
  }
  return analysis;
}

}  // namespace tsr
