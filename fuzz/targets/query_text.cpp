// Query text: any bytes tokenize leniently, tokenize strictly or fail with
// the unclosed quote, and parse or fail; never a crash. Every range and byte
// span lies inside the text, tokens ascend apart, and the public parse agrees
// with the parser's own. The query bar's analysis never fails, and every
// name it reports resolves to itself among the names written, the same way
// through a prepared list.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unicode/unistr.h>

#include "core/query/column_lookup.h"
#include "core/query/parsed_query.h"
#include "core/query/query_analysis.h"
#include "core/query/query.h"
#include "core/query/query_parser.h"
#include "core/query/query_token.h"
#include "fuzz/require.h"

namespace {

using namespace tsr;

// Empty ranges pass, even one at the very end of the text.
bool inside(const QueryRange& range, int64_t units) {
  return 0 <= range.lowerBound && range.lowerBound <= range.upperBound && range.upperBound <= units;
}

// Follows two positions at once: ranges count UTF-16 units, byte spans count UTF-8 bytes, and each
// must ascend by itself.
void checkTokens(const std::vector<QueryToken>& tokens, int64_t units, int64_t bytes) {
  int64_t previous = 0, previousByte = 0;
  for (const QueryToken& token : tokens) {
    FUZZ_REQUIRE(inside(token.range, units));
    // Tokens may touch but not overlap: after 0..3, a token at 3..4 passes and one at 2..4 fails.
    // Together with the next check, no token is empty.
    FUZZ_REQUIRE(token.range.lowerBound >= previous);
    FUZZ_REQUIRE(token.range.upperBound > token.range.lowerBound);
    FUZZ_REQUIRE(token.bytes.begin >= previousByte && token.bytes.end > token.bytes.begin);
    FUZZ_REQUIRE(token.bytes.end <= bytes);
    FUZZ_REQUIRE(!token.raw.empty());
    previous = token.range.upperBound;
    previousByte = token.bytes.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The length in UTF-16 units, the measure of all ranges below. It differs from size outside
  // ASCII: é is 2 bytes and 1 unit, an emoji beyond the BMP 4 bytes and 2 units.
  const int64_t units =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(size)))
          .length();

  // Lenient mode must give tokens even where strict mode reports an error.
  auto lenient = QueryToken::tokenize(text, true);
  FUZZ_REQUIRE(std::holds_alternative<std::vector<QueryToken>>(lenient));
  checkTokens(std::get<std::vector<QueryToken>>(lenient), units, static_cast<int64_t>(size));

  auto strict = QueryToken::tokenize(text, false);
  if (auto* error = std::get_if<QueryError>(&strict)) {
    FUZZ_REQUIRE(error->message() == "Missing closing quote.");
    // An unclosed quote runs to the end of the text, so the error's range must end there.
    FUZZ_REQUIRE(inside(error->range(), units) && error->range().upperBound == units);
  } else {
    const auto& tokens = std::get<std::vector<QueryToken>>(strict);
    checkTokens(tokens, units, static_cast<int64_t>(size));
    if (!tokens.empty()) {
      QueryParser parser(tokens);
      // Runs before seenNames, seenFrom and endedAt are read. What the parser has seen is checked
      // before the outcome is, so it must hold for failed parses too.
      auto outcome = parser.parseClauses();
      for (const WrittenName& name : parser.seenNames()) FUZZ_REQUIRE(inside(name.range, units));
      if (parser.seenFrom()) FUZZ_REQUIRE(inside(parser.seenFrom()->range, units));
      if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
        if (auto* invalid = std::get_if<ParseFailure::Invalid>(&failure->reason)) {
          FUZZ_REQUIRE(!invalid->error.message().empty());
          FUZZ_REQUIRE(inside(invalid->error.range(), units));
        } else {
          // A failure that isn't Invalid must be NotYet, or std::get throws. In that case, as
          // after a success, the parser must report no endedAt.
          FUZZ_REQUIRE(inside(std::get<ParseFailure::NotYet>(failure->reason).range, units));
          FUZZ_REQUIRE(!parser.endedAt().has_value());
        }
      } else {
        FUZZ_REQUIRE(!parser.endedAt().has_value());
        const ParsedQuery& parsed = std::get<ParsedQuery>(outcome);
        // Starts at -1 so that a name at position 0 passes the strict comparison, which also rules
        // out two names with the same start.
        int64_t previous = -1;
        for (const WrittenName& name : parsed.writtenNames()) {
          FUZZ_REQUIRE(inside(name.range, units));
          FUZZ_REQUIRE(name.range.lowerBound > previous);
          previous = name.range.lowerBound;
        }
        if (parsed.limit) FUZZ_REQUIRE(*parsed.limit >= 1);
        // Parses again from the text, so the public entry point must reach the same query as the
        // tokenizer and parser run by hand above.
        auto query = Query::parse(text);
        FUZZ_REQUIRE(std::holds_alternative<Query>(query));
        FUZZ_REQUIRE(std::get<Query>(query) == parsed.query());
      }
    }
  }
  // The answer is ignored; the call only has to return.
  Query::isQueryText(text);

  const QueryAnalysis analysis = QueryAnalysis::of(text);
  std::vector<std::string> written;
  for (const WrittenName& name : analysis.names) {
    FUZZ_REQUIRE(inside(name.range, units));
    written.push_back(name.text);
  }
  if (analysis.from) FUZZ_REQUIRE(inside(analysis.from->range, units));
  // Each name is looked up against the whole list in two ways, so the cap bounds the time spent on
  // an input full of names.
  if (written.size() <= 64) {
    const ColumnNames prepared(written);
    for (const std::string& name : written) {
      const ColumnLookup lookup = QueryEngine::columnIndex(name, written);
      // Every name is in the list it is looked up in, so it must be found, even when the list
      // holds it twice.
      FUZZ_REQUIRE(lookup.isFound());
      FUZZ_REQUIRE(prepared.lookup(name) == lookup);
    }
  }
  return 0;
}
