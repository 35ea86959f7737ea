#pragma once

// Which table a query reads: the original document's (tab 0) or an open
// result tab's, named by number (tab-N) or by a quoted name. Names compare
// lowercased in the root locale, whatever the user's locale, and
// canonically equivalent texts are equal.

#include <optional>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_table.h"

namespace tsr::QueryEngine {

// No from clause, tab-0 or the original's own name: the original's table.
// A number: the first tab with it. A name: the first tab, in list order,
// whose display name (its name, else tab-N) or number form (tab-N) it is.
// Otherwise the unknown-tab error over the source's range.
std::variant<QueryTable, QueryError> source(const std::optional<ParsedSource>& of, const QueryTable& original,
                                            const std::vector<QueryTab>& tabs);

}  // namespace tsr::QueryEngine
