#include "core/query/query_analysis.h"

#include <cstdint>

#include "core/foundation/utf8.h"

namespace tsr {

namespace {

// The bytes of text before UTF-16 offset `units`, counting a bad sequence as
// one U+FFFD the way the tokenizer does; the whole text when the offset lies
// beyond it.
std::string_view beforeUnits(std::string_view text, int64_t units) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  int64_t at = 0;
  for (int64_t unit = 0; at < count && unit < units;) {
    const int length = wellFormedUTF8Length(bytes, at, count);
    if (length == 0) {
      at += maximalUTF8Subpart(bytes, at, count);
      unit += 1;
    } else {
      at += length;
      unit += length == 4 ? 2 : 1;
    }
  }
  return text.substr(0, static_cast<size_t>(at));
}

}  // namespace

QueryAnalysis QueryAnalysis::of(std::string_view text) {
  auto tokenized = QueryToken::tokenize(text, false);
  if (auto* error = std::get_if<QueryError>(&tokenized)) {
    // The quote that failed is the first one left open, so the text before
    // it always tokenizes and this recursion is one level deep.
    QueryAnalysis prefix = of(beforeUnits(text, error->range().lowerBound));
    QueryAnalysis analysis;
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
