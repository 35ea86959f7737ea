/*
 * Turns a parsed where clause into a tree of view filters and checks ordered comparisons against
 * the types of the columns. test walks the condition recursively, asks the ColumnOf callback for
 * column indices and maps each kind of condition to a filter leaf or to an all or any node.
 * typeMismatch walks the same parsed condition on its own and hands back the first error it meets.
 * The two share no state, but typeMismatch needs the map of name positions filled beforehand. The
 * finished tree is a plain value that compares by structure and can list its columns.
 */
#include "core/query/query_where.h"

#include <string>

#include "core/foundation/overloaded.h"

namespace tsr::QueryEngine {
namespace {

// Adds to the caller's list, so the recursion builds no vector per node. For a = 1 and b in (2,
// 3), with a at 0 and b at 1, it leaves 0, 1, 1. An all or any without members adds nothing.
void appendColumns(const Test& test, std::vector<int64_t>& columns) {
  std::visit(Overloaded{
                 [&](const Filter& f) { columns.push_back(f.column); },
                 [&](const Test::All& all) {
                   for (const Test& member : all.members) appendColumns(member, columns);
                 },
                 [&](const Test::Any& any) {
                   for (const Test& member : any.members) appendColumns(member, columns);
                 },
             },
             test.node);
}

// The condition mode with no second value; Filter::condition turns an empty
// = and != into is empty and is not empty, as the grid does.
Test leaf(int64_t column, Comparison comparison, const std::string& value,
          std::optional<std::string> second = std::nullopt) {
  return Test::filter(Filter::condition(column, comparison, value, std::move(second)));
}

// between is not listed, since a Between node carries no comparison to pass here; typeMismatch
// checks it in a case of its own.
bool isOrdered(Comparison c) {
  return c == Comparison::less || c == Comparison::lessOrEqual || c == Comparison::greater ||
         c == Comparison::greaterOrEqual;
}

}  // namespace

std::vector<int64_t> Test::columns() const {
  std::vector<int64_t> list;
  appendColumns(*this, list);
  return list;
}

// Members are compared in order, so a and b is not equal to b and a. The recursion runs through
// the vector comparison, which comes back to this operator for the members.
bool Test::operator==(const Test& other) const {
  // An all and an any with the same members differ here. Past this line both sides hold the same
  // alternative, so std::get on the other node cannot throw.
  if (node.index() != other.node.index()) return false;
  if (const auto* f = std::get_if<Filter>(&node)) return *f == std::get<Filter>(other.node);
  const auto& mine = std::holds_alternative<All>(node) ? std::get<All>(node).members : std::get<Any>(node).members;
  const auto& theirs =
      std::holds_alternative<All>(other.node) ? std::get<All>(other.node).members : std::get<Any>(other.node).members;
  return mine == theirs;
}

Test test(const ParsedCondition& condition, const ColumnOf& column) {
  return std::visit(
      Overloaded{
          [&](const ParsedCondition::Compare& c) {
            return leaf(column(c.name), c.comparison, c.value.value.written);
          },
          [&](const ParsedCondition::Between& b) {
            // Empty bounds stay empty, and the comparison stays between.
            Filter between;
            between.column = column(b.name);
            Filter::Condition range;
            range.comparison = Comparison::between;
            // The bounds go over as written, low into value and high into second; reversed bounds
            // are not swapped.
            range.value = b.low.value.written;
            range.second = b.high.value.written;
            between.mode.emplace<Filter::Condition>(std::move(range));
            return Test::filter(std::move(between));
          },
          [&](const ParsedCondition::IsEmpty& e) { return leaf(column(e.name), Comparison::isEmpty, {}); },
          [&](const ParsedCondition::IsNotEmpty& e) { return leaf(column(e.name), Comparison::isNotEmpty, {}); },
          [&](const ParsedCondition::OneOf& o) {
            // Looked up once, so the callback runs a single time however long the list is.
            const int64_t c = column(o.name);
            std::vector<Test> members;
            members.reserve(o.values.size());
            for (const WrittenValue& v : o.values) members.push_back(leaf(c, Comparison::equal, v.value.written));
            return Test::any(std::move(members));
          },
          [&](const ParsedCondition::All& a) {
            std::vector<Test> members;
            members.reserve(a.members.size());
            for (const ParsedCondition& m : a.members) members.push_back(test(m, column));
            return Test::all(std::move(members));
          },
          [&](const ParsedCondition::Any& a) {
            std::vector<Test> members;
            members.reserve(a.members.size());
            for (const ParsedCondition& m : a.members) members.push_back(test(m, column));
            return Test::any(std::move(members));
          },
      },
      condition.node);
}

// Finds the conditions that need a check and leaves the judging to the overload for one name.
// Conditions without a lambda of their own, such as is empty or an in list, reach the generic one
// and report nothing.
std::optional<QueryError> typeMismatch(const ParsedCondition& condition, const QueryTable& table,
                                       const ColumnDataMap& data, const NamePositions& positions) {
  return std::visit(
      Overloaded{
          [&](const ParsedCondition::Compare& c) -> std::optional<QueryError> {
            // Other comparisons pass whatever the column holds, so a = 5 on a text column is no
            // error.
            if (!isOrdered(c.comparison)) return std::nullopt;
            return typeMismatch(c.name, {c.value}, table, data, positions);
          },
          [&](const ParsedCondition::Between& b) -> std::optional<QueryError> {
            return typeMismatch(b.name, {b.low, b.high}, table, data, positions);
          },
          [&](const ParsedCondition::All& a) -> std::optional<QueryError> {
            for (const ParsedCondition& m : a.members) {
              if (auto error = typeMismatch(m, table, data, positions)) return error;
            }
            return std::nullopt;
          },
          [&](const ParsedCondition::Any& a) -> std::optional<QueryError> {
            for (const ParsedCondition& m : a.members) {
              if (auto error = typeMismatch(m, table, data, positions)) return error;
            }
            return std::nullopt;
          },
          [](const auto&) -> std::optional<QueryError> { return std::nullopt; },
      },
      condition.node);
}

std::optional<QueryError> typeMismatch(const WrittenName& name, const std::vector<WrittenValue>& values,
                                       const QueryTable& table, const ColumnDataMap& data,
                                       const NamePositions& positions) {
  // Every name is resolved before the check; one that is not cannot be judged.
  const auto found = positions.find(name.range.lowerBound);
  // The sign is tested before the cast to size_t, where -1 would become a huge index.
  if (found == positions.end() || found->second < 0 || found->second >= table.columnCount()) return std::nullopt;
  const auto index = static_cast<size_t>(found->second);
  const auto columnData = data.find(table.columns[index]);
  // The order of the tests matters: the second guards the access in the third.
  if (columnData == data.end() || !columnData->second || columnData->second->info.type != ColumnType::text) {
    return std::nullopt;
  }
  for (const WrittenValue& v : values) {
    // With a text as low bound and a number as high bound, the error carries the range of the high
    // bound.
    if (v.value.kind != QueryValue::Kind::number) continue;
    // The message shows the stored name rather than the typed one, which stands in only if
    // columnNames is shorter than the index needs.
    const std::string stored = index < table.columnNames->size() ? (*table.columnNames)[index] : name.text;
    return QueryError(stored + " holds text. Treat it as a number first, or compare with quotes.", v.range);
  }
  return std::nullopt;
}

Test Test::filter(Filter filter) { return {std::move(filter)}; }

}  // namespace tsr::QueryEngine
