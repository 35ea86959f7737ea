#pragma once

// The applied operations of a query as compact JSON texts, one per step, in
// the order filter, sort, limit, columns. Written by hand: a number keeps
// the text as typed (2.50 stays 2.50, which a JSON library would turn into
// 2.5), keys keep their order, and no white space is written anywhere.
// Column names are the columns' own names, not the names as typed.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/parsed_query.h"
#include "core/query/query.h"

namespace tsr::QueryWire {

struct JSON {
  struct String {
    std::string text;
  };
  // Written as the text itself, unquoted and unchanged.
  struct Number {
    std::string text;
  };
  struct Array {
    std::vector<JSON> elements;
  };
  // Pairs in the order written.
  struct Object {
    std::vector<std::pair<std::string, JSON>> pairs;
  };

  std::variant<String, Number, Array, Object> value;

  static JSON string(std::string text) { return {String{std::move(text)}}; }
  static JSON number(std::string text) { return {Number{std::move(text)}}; }
  static JSON array(std::vector<JSON> elements) { return {Array{std::move(elements)}}; }
  static JSON object(std::vector<std::pair<std::string, JSON>> pairs) { return {Object{std::move(pairs)}}; }

  std::string text() const;
  void write(std::string& out) const;
};

// The column's own name of a written name.
using ColumnName = std::function<std::string(const WrittenName&)>;

// A JSON string: " \ and the controls escaped (\t \n \r, the others as
// \u00xx in lower case), every other scalar as itself. A byte that is not
// UTF-8 is written as U+FFFD, so the text is always valid JSON.
std::string quoted(std::string_view text);

// A text value as a string; a number as typed when it reads as a finite
// number that is no percentage and is written as a JSON number, else
// {"text":…,"type":"number"}; a date as {"text":…,"type":"date"}.
JSON value(const QueryValue& value);

// One condition: column, cmp and its operands, or a nested match with its
// conditions.
JSON condition(const ParsedCondition& condition, const ColumnName& columnName);

// The texts of the steps the query applies; empty for a query without
// where, sort by, limit or a select list.
std::vector<std::string> operations(const ParsedQuery& query, const ColumnName& columnName);

}  // namespace tsr::QueryWire
