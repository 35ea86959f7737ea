#pragma once

// A where clause made into the grid's own filters: a tree whose leaves are
// view filters on snapshot columns, so a query keeps exactly the rows the
// same filter chips keep. Also the one type check made before filtering: an
// ordered comparison of a text column with a bare number is refused with a
// message that says how to fix it, instead of comparing texts.
//
// QueryEngine is a namespace of functions spread over the query room's
// headers (names here, tests and filtering, sort, source; run and evaluate
// in query_engine.h).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"
#include "core/query/query_table.h"
#include "core/view/column_data.h"
#include "core/view/filter.h"

namespace tsr::QueryEngine {

struct Test {
  // Every member keeps the row.
  struct All {
    std::vector<Test> members;
  };
  // At least one member keeps the row.
  struct Any {
    std::vector<Test> members;
  };

  // Filters always use the condition mode and name snapshot columns.
  std::variant<Filter, All, Any> node;

  // Out of line, as ViewStep::filter is.
  static Test filter(Filter filter);
  static Test all(std::vector<Test> members) { return {All{std::move(members)}}; }
  static Test any(std::vector<Test> members) { return {Any{std::move(members)}}; }

  // The column of every filter leaf, depth first, left to right, repeats kept.
  std::vector<int64_t> columns() const;

  bool operator==(const Test& other) const;
};

// The start offset of each written name (the lower bound of its range) to
// the index it resolved to in the table's columnNames and columns.
using NamePositions = std::map<int64_t, int64_t>;

// The snapshot column a written name stands for.
using ColumnOf = std::function<int64_t(const WrittenName&)>;

// The tree of a where clause. An empty value makes = is empty and != is not
// empty, as the grid's filters do; an in list is an any of one equality per
// value in written order (is empty for an empty value). Never fails.
Test test(const ParsedCondition& condition, const ColumnOf& column);

// The first ordered comparison (<, <=, >, >=, between) of a text column
// with a bare number, in text order: "<name> holds text. Treat it as a
// number first, or compare with quotes." at the number. `data` is the
// snapshot's column data; a column without data is not judged.
std::optional<QueryError> typeMismatch(const ParsedCondition& condition, const QueryTable& table,
                                       const ColumnDataMap& data, const NamePositions& positions);

// The check of one name against its values, low first.
std::optional<QueryError> typeMismatch(const WrittenName& name, const std::vector<WrittenValue>& values,
                                       const QueryTable& table, const ColumnDataMap& data,
                                       const NamePositions& positions);

}  // namespace tsr::QueryEngine
