/*
 * Describes the steps of a parsed query as JSON texts. operations takes the clauses one after
 * another, builds a small JSON tree for each and turns it into text at once. Conditions come from
 * condition, which calls match for nested groups, and match calls condition back for the members;
 * the ColumnName callback supplies the names throughout. Writing walks a tree into one shared
 * output string. Strings and keys are escaped on the way, but number texts are not, so value has
 * to test them before it makes a number node.
 */
#include "core/query/query_wire.h"

#include <cmath>

#include "core/csv/cell_class.h"
#include "core/foundation/overloaded.h"
#include "core/foundation/utf8.h"
#include "core/view/comparison.h"

namespace tsr::QueryWire {
namespace {

void appendQuoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes must be unsigned: where char is signed, b >= 0x80 would never hold and the hex
  // digits could be indexed below zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int64_t>(text.size());
  out.push_back('"');
  for (int64_t at = 0; at < size;) {
    const uint8_t b = bytes[at];
    if (b >= 0x80) {
      const int length = wellFormedUTF8Length(bytes, at, size);
      if (length > 0) {
        out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(length)));
        at += length;
      } else {
        // One mark stands for all the bytes that maximalUTF8Subpart counts. That count must be at
        // least 1, or the loop would not end.
        out.append("\xEF\xBF\xBD");
        at += maximalUTF8Subpart(bytes, at, size);
      }
      continue;
    }
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      default:
        // The two halves of the byte pick the hex digits: 0x1b gives 1 and b. 0x7f is not below
        // 0x20 and is written as it is.
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++at;
  }
  out.push_back('"');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool isJSONNumber(std::string_view t) {
  // The index moves over the grammar part by part, and each access comes after a bounds test,
  // since the text may end anywhere or be empty.
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !isDigit(t[i])) return false;
  // A leading 0 closes the integer part, so 007 stops at index 1 and fails the last test.
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    // A point needs a digit after it: 5. is refused, 5.0 passes.
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  // Anything left over refuses the text: 1,200 stops at the comma, index 1 of 5.
  return i == t.size();
}

// For values that a bare JSON string or number cannot carry without losing how they were read.
JSON typed(const std::string& text, const char* type) {
  return JSON::object({{"text", JSON::string(text)}, {"type", JSON::string(type)}});
}

JSON values(const std::vector<WrittenValue>& list) {
  std::vector<JSON> elements;
  elements.reserve(list.size());
  for (const WrittenValue& v : list) elements.push_back(value(v.value));
  return JSON::array(std::move(elements));
}

// Nested groups come back here through condition, so the JSON is as deep as the parsed tree. The
// header's declaration makes condition callable before its definition.
JSON match(const char* kind, const std::vector<ParsedCondition>& members, const ColumnName& columnName) {
  std::vector<JSON> conditions;
  conditions.reserve(members.size());
  for (const ParsedCondition& m : members) conditions.push_back(condition(m, columnName));
  return JSON::object({{"match", JSON::string(kind)}, {"conditions", JSON::array(std::move(conditions))}});
}

}  // namespace

// Appends to out without clearing it, so nested values build a single string instead of one per
// level.
void JSON::write(std::string& out) const {
  std::visit(Overloaded{
                 [&](const String& s) { appendQuoted(s.text, out); },
                 [&](const Number& n) { out.append(n.text); },
                 [&](const Array& a) {
                   out.push_back('[');
                   for (size_t i = 0; i < a.elements.size(); ++i) {
                     if (i) out.push_back(',');
                     a.elements[i].write(out);
                   }
                   out.push_back(']');
                 },
                 [&](const Object& o) {
                   out.push_back('{');
                   for (size_t i = 0; i < o.pairs.size(); ++i) {
                     if (i) out.push_back(',');
                     // Pairs are not checked for repeats; a key given twice is written twice.
                     appendQuoted(o.pairs[i].first, out);
                     out.push_back(':');
                     o.pairs[i].second.write(out);
                   }
                   out.push_back('}');
                 },
             },
             value);
}

std::string JSON::text() const {
  std::string out;
  write(out);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  appendQuoted(text, out);
  return out;
}

JSON value(const QueryValue& v) {
  switch (v.kind) {
    case QueryValue::Kind::text: return JSON::string(v.written);
    case QueryValue::Kind::date: return typed(v.written, "date");
    case QueryValue::Kind::number: {
      const CellClass c(v.written);
      // The JSON test is needed beside the cell reading, because a number node is written
      // unescaped: 1,200 would break the text, so it goes out through typed instead.
      if (c.number && !c.percent && std::isfinite(c.key) && isJSONNumber(v.written)) return JSON::number(v.written);
      return typed(v.written, "number");
    }
  }
  // Reached when kind matches no case above; the value is then written as a plain string.
  return JSON::string(v.written);
}

// The two helpers return key and value pairs, and the order in which they are listed below is the
// order in the text: column, cmp, then the operands.
JSON condition(const ParsedCondition& c, const ColumnName& columnName) {
  auto column = [&](const WrittenName& name) { return std::pair<std::string, JSON>{"column", JSON::string(columnName(name))}; };
  auto cmp = [](std::string_view raw) { return std::pair<std::string, JSON>{"cmp", JSON::string(std::string(raw))}; };
  return std::visit(
      Overloaded{
          [&](const ParsedCondition::Compare& x) {
            return JSON::object({column(x.name), cmp(rawValue(x.comparison)), {"value", value(x.value.value)}});
          },
          [&](const ParsedCondition::Between& x) {
            return JSON::object({column(x.name), cmp(rawValue(Comparison::between)), {"value", value(x.low.value)},
                                 {"second", value(x.high.value)}});
          },
          [&](const ParsedCondition::IsEmpty& x) {
            return JSON::object({column(x.name), cmp(rawValue(Comparison::isEmpty))});
          },
          [&](const ParsedCondition::IsNotEmpty& x) {
            return JSON::object({column(x.name), cmp(rawValue(Comparison::isNotEmpty))});
          },
          [&](const ParsedCondition::OneOf& x) {
            // The word is spelled out here because a OneOf node holds no Comparison to take it
            // from.
            return JSON::object({column(x.name), cmp("in"), {"values", values(x.values)}});
          },
          [&](const ParsedCondition::All& x) { return match("all", x.members, columnName); },
          [&](const ParsedCondition::Any& x) { return match("any", x.members, columnName); },
      },
      c.node);
}

std::vector<std::string> operations(const ParsedQuery& query, const ColumnName& columnName) {
  std::vector<std::string> texts;
  if (query.condition) {
    const ParsedCondition& c = *query.condition;
    // The filter step has a match of its own, so a top-level all or any is unwrapped into it: a =
    // 1 or b = 2 gives match any with two conditions. A lone condition becomes a list of one under
    // all. Groups further down stay nested.
    const char* kind = "all";
    std::vector<JSON> conditions;
    auto members = [&](const std::vector<ParsedCondition>& list) {
      for (const ParsedCondition& m : list) conditions.push_back(condition(m, columnName));
    };
    if (const auto* any = std::get_if<ParsedCondition::Any>(&c.node)) {
      kind = "any";
      members(any->members);
    } else if (const auto* all = std::get_if<ParsedCondition::All>(&c.node)) {
      members(all->members);
    } else {
      conditions.push_back(condition(c, columnName));
    }
    texts.push_back(JSON::object({{"op", JSON::string("filter")},
                                  {"match", JSON::string(kind)},
                                  {"conditions", JSON::array(std::move(conditions))}})
                        .text());
  }
  if (!query.sortBy.empty()) {
    std::vector<JSON> keys;
    for (const ParsedKey& key : query.sortBy) {
      keys.push_back(JSON::object({{"column", JSON::string(columnName(key.name))},
                                   {"direction", JSON::string(key.ascending ? "asc" : "desc")}}));
    }
    texts.push_back(JSON::object({{"op", JSON::string("sort")}, {"keys", JSON::array(std::move(keys))}}).text());
  }
  // Tests whether a limit was given, not its value, so a limit of 0 would still be written.
  if (query.limit) {
    texts.push_back(
        JSON::object({{"op", JSON::string("limit")}, {"count", JSON::number(std::to_string(*query.limit))}}).text());
  }
  if (query.select) {
    std::vector<JSON> columns;
    // Names go out in select order, repeats included.
    for (const WrittenName& name : *query.select) columns.push_back(JSON::string(columnName(name)));
    texts.push_back(
        JSON::object({{"op", JSON::string("showColumns")}, {"columns", JSON::array(std::move(columns))}}).text());
  }
  return texts;
}

}  // namespace tsr::QueryWire
