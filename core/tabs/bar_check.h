#pragma once

// The query bar's check as the user types: what is wrong now, what comes
// next, which name matches no column yet, and whether the text runs. It
// reads the tokenizer, the clause scan, the analysis and the column lookup;
// it never runs a query.
//
// Positions are UTF-16 offsets into the bar text, as queryLength counts
// them. The check position is the cursor (else the end), within the text,
// and a cursor inside a surrogate pair counts as the pair's start.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/query/column_lookup.h"
#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_parser.h"

namespace tsr {

struct BarCheck {
  // An error to show now, with its range in the bar text.
  std::optional<QueryError> error;
  // What the parser expects next when the text stops early.
  std::optional<QueryExpected> unfinished;
  // The first name that matches no column and is still being typed.
  std::optional<std::string> unmatched;
  // The text can be run unchanged.
  bool runs = false;

  bool operator==(const BarCheck&) const = default;
};

// The check's part of a tabs model. Its one piece of state is the lookup
// table of the last source's names: the check runs on every read of the
// status line, the bar's error and the run buttons, and preparing the names
// of a wide table costs far more than the check. The table is kept while
// the names read equal, compared by value, so nothing an overlay reset
// could bring back is taken for a key.
class BarChecker {
 public:
  // The column names a query's from part reads (none: the original), or the
  // error for a source that names no tab.
  using Sources = std::function<std::variant<std::vector<std::string>, QueryError>(
      const std::optional<ParsedSource>& from)>;

  BarCheck check(std::string_view text, std::optional<int64_t> cursor, const Sources& sources);

  // The indexes into `columns` of the names written in the select list of
  // the text, leaving out the word under completion (the one whose range
  // starts at `start`). Empty when the text does not tokenize strictly.
  std::set<int64_t> selectListColumns(std::string_view text, const std::vector<std::string>& columns,
                                      int64_t start);

  // --- Pure pieces, shared with the model's other bar operations.

  // The cursor (else the end) within [0, length], rounded down to a scalar.
  static int64_t checkPosition(std::string_view text, std::optional<int64_t> cursor);
  // Empty, or every scalar White_Space (line breaks included).
  static bool isBlank(std::string_view text);
  // The one-line hint of a check; it does not look at the error.
  static std::optional<std::string> hint(const BarCheck& check);
  // The range is not empty, ends at the position (> 0), and the UTF-16 unit
  // before the position is part of a word: half of a surrogate pair, or a
  // word character.
  static bool isBeingTyped(QueryRange range, int64_t position, std::string_view text);
  // The text (before an insertion point) ends right after a name of the
  // select list.
  static bool endsInSelectList(std::string_view prefix);
  // What a header's insert writes after the prefix (the text before the
  // insertion point) for a name in the bar form: ", " and the name after a
  // name of the select list; the name alone after nothing, white space or
  // "("; else a space and the name.
  static std::string insertion(std::string_view prefix, std::string_view name);
  // select, from, where, sort, order, group, limit; built once.
  static const std::unordered_set<std::string>& clauseWords();

  // Three example queries over the visible columns (file columns in view
  // order), naming at most two of them in the query form: `name` and
  // `isNumber` are asked only of the columns named or passed over.
  static std::vector<std::string> placeholders(const std::vector<int64_t>& visible,
                                               const std::function<std::string(int64_t)>& name,
                                               const std::function<bool(int64_t)>& isNumber);

 private:
  // The lookup table of names, the kept one while they read equal.
  const ColumnNames& namesFor(std::vector<std::string> names);

  std::optional<ColumnNames> names_;
};

}  // namespace tsr
