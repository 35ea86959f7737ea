/*
 * Turns a parsed query into its plain-value form, and lists its column names with their ranges for
 * callers that must point into the text. ParsedQuery hands its condition to ParsedCondition, whose
 * methods walk the tree of All and Any nodes recursively. Everything is copied out through const
 * methods, so one parsed query can serve both uses, in either order.
 */
#include "core/query/parsed_query.h"

#include <algorithm>

#include "core/foundation/overloaded.h"

namespace tsr {

namespace {

std::vector<QueryValue> valuesOf(const std::vector<WrittenValue>& written) {
  std::vector<QueryValue> values;
  values.reserve(written.size());
  for (const WrittenValue& value : written) values.push_back(value.value);
  return values;
}

std::vector<QueryCondition> conditionsOf(const std::vector<ParsedCondition>& members) {
  std::vector<QueryCondition> conditions;
  conditions.reserve(members.size());
  for (const ParsedCondition& member : members) conditions.push_back(member.condition());
  return conditions;
}

}  // namespace

// Recursive through conditionsOf: an All or Any node converts its members first, so the result has
// the same shape and member order as the parsed tree.
QueryCondition ParsedCondition::condition() const {
  return std::visit(
      Overloaded{
          [](const Compare& c) {
            return QueryCondition::compare(c.name.text, c.comparison, c.value.value);
          },
          [](const Between& c) {
            return QueryCondition::between(c.name.text, c.low.value, c.high.value);
          },
          [](const IsEmpty& c) { return QueryCondition::isEmpty(c.name.text); },
          [](const IsNotEmpty& c) { return QueryCondition::isNotEmpty(c.name.text); },
          [](const OneOf& c) { return QueryCondition::oneOf(c.name.text, valuesOf(c.values)); },
          [](const All& c) { return QueryCondition::all(conditionsOf(c.members)); },
          [](const Any& c) { return QueryCondition::any(conditionsOf(c.members)); },
      },
      node);
}

void ParsedCondition::appendNames(std::vector<WrittenName>& names) const {
  std::visit(Overloaded{
                 [&](const All& c) {
                   for (const ParsedCondition& member : c.members) member.appendNames(names);
                 },
                 [&](const Any& c) {
                   for (const ParsedCondition& member : c.members) member.appendNames(names);
                 },
                 [&](const auto& leaf) { names.push_back(leaf.name); },
             },
             node);
}

std::vector<WrittenName> ParsedCondition::writtenNames() const {
  std::vector<WrittenName> names;
  appendNames(names);
  return names;
}

Query ParsedQuery::query() const {
  Query query;
  // An absent select stays absent, which means every column. An empty list would not mean the
  // same.
  if (select) {
    std::vector<std::string> names;
    names.reserve(select->size());
    for (const WrittenName& name : *select) names.push_back(name.text);
    query.select = std::move(names);
  }
  if (from) query.from = from->source;
  if (condition) query.condition = condition->condition();
  for (const ParsedKey& key : sortBy) query.sortBy.emplace_back(key.name.text, key.ascending);
  query.limit = limit;
  return query;
}

std::vector<WrittenName> ParsedQuery::writtenNames() const {
  std::vector<WrittenName> names;
  if (select) names = *select;
  if (condition) {
    std::vector<WrittenName> leaves = condition->writtenNames();
    names.insert(names.end(), std::make_move_iterator(leaves.begin()),
                 std::make_move_iterator(leaves.end()));
  }
  for (const ParsedKey& key : sortBy) names.push_back(key.name);
  // The names were gathered by clause: select, condition, then sort keys. Sorting by start offset
  // restores text order, so starts gathered as 7, 40, 22 come out as 7, 22, 40.
  std::sort(names.begin(), names.end(), [](const WrittenName& a, const WrittenName& b) {
    return a.range.lowerBound < b.range.lowerBound;
  });
  return names;
}

}  // namespace tsr
