#pragma once

// What the parser reads from a query text, before the spans are dropped:
// every column name, value and source keeps the range it was read from and
// the form it was written in, so that the engine and the query bar can point
// at it. ParsedQuery::query() drops them.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/query.h"
#include "core/view/comparison.h"

namespace tsr {

// A column name as written: the word, or the content of double quotes with
// doubled quotes made single. A quoted name is never a keyword, a stop word
// or an aggregate.
struct WrittenName {
  std::string text;
  std::string raw;  // the token as typed, quotes included
  bool quoted = false;
  QueryRange range;
};

struct WrittenValue {
  QueryValue value;
  QueryRange range;
};

struct ParsedSource {
  QuerySource source;
  std::string written;  // the word as typed (TAB-2), or the name without its quotes
  QueryRange range;
};

struct ParsedKey {
  WrittenName name;
  bool ascending = true;
};

struct ParsedCondition {
  struct Compare {
    WrittenName name;
    Comparison comparison = Comparison::equal;
    WrittenValue value;
  };
  struct Between {
    WrittenName name;
    WrittenValue low;
    WrittenValue high;
  };
  struct IsEmpty {
    WrittenName name;
  };
  struct IsNotEmpty {
    WrittenName name;
  };
  struct OneOf {
    WrittenName name;
    std::vector<WrittenValue> values;  // at least one, in written order
  };
  struct All {
    std::vector<ParsedCondition> members;  // two or more
  };
  struct Any {
    std::vector<ParsedCondition> members;  // two or more
  };

  std::variant<Compare, Between, IsEmpty, IsNotEmpty, OneOf, All, Any> node;

  QueryCondition condition() const;
  // The names of the leaves, left to right.
  std::vector<WrittenName> writtenNames() const;

 private:
  void appendNames(std::vector<WrittenName>& names) const;
};

struct ParsedQuery {
  // Canonical names of the clauses present: "select" (select * too),
  // "from", "where", "sort by", "limit".
  std::set<std::string> clauses;
  // Absent for select * and without a select clause.
  std::optional<std::vector<WrittenName>> select;
  std::optional<ParsedSource> from;
  std::optional<ParsedCondition> condition;
  std::vector<ParsedKey> sortBy;
  std::optional<int64_t> limit;

  Query query() const;
  // Every column name of the query ordered by where it starts in the text.
  std::vector<WrittenName> writtenNames() const;
};

// Why a text does not parse: invalid with the message and its span, or
// notYet over a part of the language that is recognised but not supported
// (group by, aggregates in select), which the caller words.
struct ParseFailure {
  struct Invalid {
    QueryError error;
  };
  struct NotYet {
    QueryRange range;
  };

  std::variant<Invalid, NotYet> reason;

  static ParseFailure invalid(QueryError error) { return {Invalid{std::move(error)}}; }
  static ParseFailure notYet(QueryRange range) { return {NotYet{range}}; }
};

}  // namespace tsr
