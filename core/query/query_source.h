#pragma once

// Which table a query reads: the original document's (tab 0) or an open
// result tab's, named by number (tab-N) or by a quoted name. Names compare
// lowercased in the root locale, whatever the user's locale, and
// canonically equivalent texts are equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_table.h"

namespace tsr::QueryEngine {

// An open tab as a from part can name it: its number and its name, if any.
using TabNames = std::vector<std::pair<int64_t, std::optional<std::string>>>;

// The one match of a from part, for the engine and the tabs model alike.
// No from part, tab-0 or the original's name (an empty name matches
// nothing): 0. A number: the first tab with it. A name: the first tab, in
// list order, whose display name (its name, else tab-N) or number form
// (tab-N) it is. Otherwise none.
std::optional<int64_t> sourceTab(const std::optional<QuerySource>& source, std::string_view originalName,
                                 const TabNames& tabs);

// The table sourceTab chooses, else the unknown-tab error over the
// source's range.
std::variant<QueryTable, QueryError> source(const std::optional<ParsedSource>& of, const QueryTable& original,
                                            const std::vector<QueryTab>& tabs);

}  // namespace tsr::QueryEngine
