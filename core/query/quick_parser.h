#pragma once

// Plain words for people who do not write queries: sort by price desc, only
// show name, city, hide notes, top 10 by sales, newest first, or one
// condition such as price > 100. Each command becomes exactly one clause of
// query text, read against the table the query would run on: its names are
// the table's stored names, quoted where the language needs quotes, and
// words that cannot be read get an example query built from the table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/query/column_lookup.h"
#include "core/query/query.h"
#include "core/query/query_table.h"
#include "core/query/query_token.h"

namespace tsr {

// How a stored column name stands in query text: bare when it is not empty,
// made only of word characters and not a reserved word; otherwise in double
// quotes with each double quote doubled.
std::string queryName(std::string_view name);

// The text in double quotes with each double quote doubled: how a name that
// cannot stand bare is written, in every form.
std::string quotedName(std::string_view name);

namespace QuickParser {

// The query text of the words, or an error whose range points into them.
// Pure; any thread.
std::variant<std::string, QueryError> query(std::string_view words, const QueryTable& table);
// The same over the words' lenient tokens, made once by the caller.
std::variant<std::string, QueryError> query(std::string_view words, std::vector<QueryToken> tokens,
                                            const QueryTable& table);

// A query that runs on the table: a descending sort by its first shown
// number column (else its first shown column), or limit 10 without columns.
std::string example(const QueryTable& table);

}  // namespace QuickParser

// One reading of plain words against one table, made per call.
class WordsReader {
 public:
  // The words match a form but say nothing it can read.
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  using Reading = std::variant<Unreadable, std::string, QueryError>;

  struct ConditionWord {
    std::string word;  // as the query text writes it
    size_t tokens = 1;
    bool operator==(const ConditionWord&) const = default;
  };

  WordsReader(std::string_view text, const QueryTable& table);
  // Over the text's lenient tokens, made once by the caller.
  WordsReader(std::string_view text, std::vector<QueryToken> tokens, const QueryTable& table);

  // The forms in order; the first whose opening words match decides.
  Reading dispatch() const;

  size_t count() const { return tokens_.size(); }
  // The lowercased text of a word token; nothing for a quoted token, a
  // symbol or an index past the end.
  std::optional<std::string> word(size_t i) const;
  bool isAnd(size_t i) const;

  // The lookup of the name written over tokens [from, to) (at least one).
  ColumnLookup columnName(size_t from, size_t to) const;

  // One condition whose column name starts at token `from`.
  Reading conditionText(size_t from) const;
  std::optional<ConditionWord> conditionWord(size_t at) const;
  // Tokens [from, to) (at least one) as a value of query text: numbers
  // (without thousands commas) and dates bare, everything else quoted.
  std::string valueText(size_t from, size_t to) const;

 private:
  Reading sortCommand(size_t from) const;
  Reading sortText(size_t from, size_t to, bool ascending) const;
  Reading topText(size_t from, size_t to, int64_t count) const;
  Reading newestText(bool newest) const;
  // Column positions (indexes into the table's columns), or why not.
  std::variant<Unreadable, std::vector<int64_t>, QueryError> columnList(size_t from) const;
  Reading showText(const std::vector<int64_t>& positions) const;
  Reading hideText(const std::vector<int64_t>& positions) const;
  bool isNumberColumn(int64_t position) const;
  bool isDateColumn(int64_t position) const;

  // False only when no name can be written over tokens [from, to): a lower
  // bound of its loose form's characters exceeds every name's.
  bool mayName(size_t from, size_t to) const;
  // The typed text from the start of token `from` to the end of token to - 1.
  std::string_view slice(size_t from, size_t to) const;
  QueryRange span(size_t from, size_t to) const;
  QueryError cannotRead() const;

  std::string_view text_;
  std::vector<QueryToken> tokens_;
  const QueryTable& table_;
  ColumnNames names_;
  // least_[i]: characters that the loose form of tokens [0, i) keeps at least.
  std::vector<size_t> least_;
  // nextComma_[i]: the first comma token at or after i, else the count.
  std::vector<size_t> nextComma_;
};

}  // namespace tsr
