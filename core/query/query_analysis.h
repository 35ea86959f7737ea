#pragma once

// What the query bar knows of a text being typed, from one strict parse: the
// outcome, what the text needs next when it stopped too early, the column
// names written so far and the tab of a from clause.

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query_parser.h"

namespace tsr {

struct QueryAnalysis {
  std::variant<ParsedQuery, ParseFailure> result;
  // Absent when the text parses, and when it fails for a reason other than
  // its end.
  std::optional<QueryExpected> unfinished;
  // In text order: every name when the text parses, else those read before
  // the failure.
  std::vector<WrittenName> names;
  // The source of a from clause that was read successfully.
  std::optional<ParsedSource> from;

  // Never fails. An unclosed quote fails the whole text, while the names and
  // source come from the text before the quote.
  static QueryAnalysis of(std::string_view text);
};

}  // namespace tsr
