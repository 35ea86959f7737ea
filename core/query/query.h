#pragma once

// The plain-value form of one query: the columns to show, the tab to read,
// the rows to keep, their order and how many. QueryError is the one failure
// of the whole query language; its range points into the typed text.
//
// Every position is a UTF-16 offset into the text and every range is
// half-open, whatever the text's bytes: a scalar above U+FFFF counts two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/view/comparison.h"

namespace tsr {

struct QueryRange {
  int64_t lowerBound = 0;
  int64_t upperBound = 0;

  bool operator==(const QueryRange&) const = default;
};

class QueryError {
 public:
  QueryError(std::string message, QueryRange range)
      : message_(std::move(message)), range_(range) {}

  // Empty only for a text without any token.
  const std::string& message() const { return message_; }
  const QueryRange& range() const { return range_; }

  bool operator==(const QueryError&) const = default;

 private:
  std::string message_;
  QueryRange range_;
};

// A tab by number (tab-2; 0 is the original document) or by its name.
struct QuerySource {
  struct Number {
    int64_t value = 0;
    bool operator==(const Number&) const = default;
  };
  struct Name {
    std::string text;
    bool operator==(const Name&) const = default;
  };

  std::variant<Number, Name> value;

  static QuerySource number(int64_t value) { return {Number{value}}; }
  static QuerySource name(std::string text) { return {Name{std::move(text)}}; }

  bool operator==(const QuerySource&) const = default;
};

// A value exactly as written, without its quotes: text (quoted), or a bare
// word that reads as a number or as a date. Reading it is the engine's work,
// so the number 1 and the number 1.0 differ.
struct QueryValue {
  enum class Kind : uint8_t { text, number, date };

  Kind kind = Kind::text;
  std::string written;

  static QueryValue text(std::string written) { return {Kind::text, std::move(written)}; }
  static QueryValue number(std::string written) { return {Kind::number, std::move(written)}; }
  static QueryValue date(std::string written) { return {Kind::date, std::move(written)}; }

  bool operator==(const QueryValue&) const = default;
};

// The row test of a where clause. Lists compare in order, so a = 1 and b = 2
// differs from b = 2 and a = 1. The parser bounds the nesting, so walking,
// copying and freeing a parsed condition stays within the stack.
struct QueryCondition {
  // comparison is one of equal … greaterOrEqual, contains, startsWith, endsWith.
  struct Compare {
    std::string column;
    Comparison comparison = Comparison::equal;
    QueryValue value;
    bool operator==(const Compare&) const = default;
  };
  struct Between {
    std::string column;
    QueryValue low;
    QueryValue high;
    bool operator==(const Between&) const = default;
  };
  struct IsEmpty {
    std::string column;
    bool operator==(const IsEmpty&) const = default;
  };
  struct IsNotEmpty {
    std::string column;
    bool operator==(const IsNotEmpty&) const = default;
  };
  // The values of an in list in written order, duplicates kept.
  struct OneOf {
    std::string column;
    std::vector<QueryValue> values;
    bool operator==(const OneOf&) const = default;
  };
  // Two or more members that must all hold (and).
  struct All {
    std::vector<QueryCondition> members;
    bool operator==(const All&) const;
  };
  // Two or more members of which one must hold (or).
  struct Any {
    std::vector<QueryCondition> members;
    bool operator==(const Any&) const;
  };

  std::variant<Compare, Between, IsEmpty, IsNotEmpty, OneOf, All, Any> node;

  static QueryCondition compare(std::string column, Comparison comparison, QueryValue value) {
    return {Compare{std::move(column), comparison, std::move(value)}};
  }
  static QueryCondition between(std::string column, QueryValue low, QueryValue high) {
    return {Between{std::move(column), std::move(low), std::move(high)}};
  }
  static QueryCondition isEmpty(std::string column) { return {IsEmpty{std::move(column)}}; }
  static QueryCondition isNotEmpty(std::string column) { return {IsNotEmpty{std::move(column)}}; }
  static QueryCondition oneOf(std::string column, std::vector<QueryValue> values) {
    return {OneOf{std::move(column), std::move(values)}};
  }
  static QueryCondition all(std::vector<QueryCondition> members) {
    return {All{std::move(members)}};
  }
  static QueryCondition any(std::vector<QueryCondition> members) {
    return {Any{std::move(members)}};
  }

  bool operator==(const QueryCondition&) const;
};

struct QuerySortKey {
  std::string column;
  bool ascending = true;

  QuerySortKey(std::string column, bool ascending)
      : column(std::move(column)), ascending(ascending) {}

  bool operator==(const QuerySortKey&) const = default;
};

struct Query {
  // The columns to show in written order; absent shows every column.
  std::optional<std::vector<std::string>> select;
  // Absent when the text has no from clause.
  std::optional<QuerySource> from;
  std::optional<QueryCondition> condition;
  std::vector<QuerySortKey> sortBy;
  // At least 1 when present.
  std::optional<int64_t> limit;

  // The query of a text, or the error that points into it: an empty message
  // at 0..<0 for a text without tokens, "TsR cannot read that yet." over a
  // part of the language that is not supported yet.
  static std::variant<Query, QueryError> parse(std::string_view text);

  // Whether a clause keyword starts the text (select, from, where, limit,
  // sort by, order by, group by, any letter case); nothing after it is
  // looked at, so query text may still fail to parse.
  static bool isQueryText(std::string_view text);

  bool operator==(const Query&) const = default;
};

}  // namespace tsr
