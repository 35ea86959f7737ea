/*
 * Judges the bar text by a ladder of early returns: blank text, plain words, an unknown source, a
 * wrong column name, then the parser's own result, so an earlier finding hides the later ones.
 * Source and name errors that end at the check position are held back, because the user may still
 * be typing there. The other methods word the hint, read the select list or place an inserted
 * name. The check and the select list lookup share one kept name table, which a call with
 * different names replaces.
 */
#include "core/tabs/bar_check.h"

#include <algorithm>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/query/query_analysis.h"
#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include "core/query/quick_parser.h"

namespace tsr {

namespace {

// A tokenizer error gives an empty list, so the caller cannot tell it from a text without tokens.
std::vector<QueryToken> tokensOf(std::string_view text, bool lenient) {
  auto tokenized = QueryToken::tokenize(text, lenient);
  if (auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized)) return std::move(*tokens);
  return {};
}

bool isReserved(const QueryToken& word) { return QueryToken::reservedWords().count(word.lower) != 0; }

// A word that is no reserved word, or a double-quoted token.
bool isName(const QueryToken& token) {
  return (token.isWord() && !isReserved(token)) || token.isQuoted(U'"');
}

// The last scalar of the text, a bad sequence read as U+FFFD; none for an
// empty text. Sets `bytes` to the scalar's length in bytes.
std::optional<char32_t> lastScalar(std::string_view text, int32_t& bytes) {
  // `bytes` keeps the caller's value on this path, which is why callers start it at 0.
  if (text.empty()) return std::nullopt;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  auto end = static_cast<int32_t>(text.size());
  const int32_t after = end;
  UChar32 scalar = 0;
  // U8_PREV moves `end` back to the start of the last scalar: for a text that ends in a two-byte
  // letter it drops by 2, and `bytes` becomes 2.
  U8_PREV(data, 0, end, scalar);
  bytes = after - end;
  return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

}  // namespace

BarCheck BarChecker::check(std::string_view text, std::optional<int64_t> cursor, const Sources& sources) {
  if (isBlank(text)) return {};
  // Decided before the analysis: such text is marked as runnable without a lookup of its names.
  if (!QueryParser::startsWithClause(tokensOf(text, true))) {
    // Plain words, for the quick parser.
    return {std::nullopt, std::nullopt, std::nullopt, true};
  }
  QueryAnalysis analysis = QueryAnalysis::of(text);
  const int64_t at = checkPosition(text, cursor);

  auto columns = sources(analysis.from);
  if (auto* error = std::get_if<QueryError>(&columns)) {
    // A tab name still being typed shows nothing yet.
    if (error->range().upperBound == at) return {};
    return {std::move(*error), std::nullopt, std::nullopt, false};
  }
  std::optional<std::string> unmatched;
  // A query that writes no names leaves the kept table as it was, since preparing one is the
  // costly part.
  if (!analysis.names.empty()) {
    const ColumnNames& names = namesFor(std::move(std::get<std::vector<std::string>>(columns)));
    for (const WrittenName& name : analysis.names) {
      ColumnLookup lookup = names.lookup(name.text);
      if (lookup.isFound()) continue;
      // An unmatched name elsewhere is an error at once; one that ends at the check position is
      // only remembered, and the loop goes on because a later name may be wrong. With the position
      // at 10, an unknown name over [7, 10) is remembered and one over [7, 9) is reported.
      if (name.range.upperBound != at) {
        return {QueryError(std::move(lookup.message), name.range), std::nullopt, std::move(unmatched), false};
      }
      if (!unmatched) unmatched = name.text;
    }
  }

  if (std::holds_alternative<ParsedQuery>(analysis.result)) {
    // A query that parses still does not run while one of its names matches no column.
    const bool runs = !unmatched;
    return {std::nullopt, std::nullopt, std::move(unmatched), runs};
  }
  ParseFailure& failure = std::get<ParseFailure>(analysis.result);
  if (const auto* notYet = std::get_if<ParseFailure::NotYet>(&failure.reason)) {
    return {QueryError("TsR cannot read that yet.", notYet->range), std::nullopt, std::move(unmatched), false};
  }
  QueryError& error = std::get<ParseFailure::Invalid>(failure.reason).error;
  // An error without a message has nothing to show, but the text still does not run.
  if (error.message().empty()) return {std::nullopt, std::nullopt, std::move(unmatched), false};
  // When the text stops early, what is expected next takes the place of the parser's error, and
  // hint() puts it into words.
  if (analysis.unfinished) {
    return {std::nullopt, std::move(analysis.unfinished), std::move(unmatched), false};
  }
  // A word the user is still typing is not wrong yet.
  if (isBeingTyped(error.range(), at, text)) return {std::nullopt, std::nullopt, std::move(unmatched), false};
  return {std::move(error), std::nullopt, std::move(unmatched), false};
}

// The reference holds until a call with different names, which destroys the table behind it.
const ColumnNames& BarChecker::namesFor(std::vector<std::string> names) {
  if (!names_ || names_->names() != names) names_.emplace(std::move(names));
  return *names_;
}

std::set<int64_t> BarChecker::selectListColumns(std::string_view text,
                                                const std::vector<std::string>& columns, int64_t start) {
  std::set<int64_t> named;
  auto tokenized = QueryToken::tokenize(text, false);
  const auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized);
  if (!tokens) return named;
  auto token = std::find_if(tokens->begin(), tokens->end(),
                            [](const QueryToken& t) { return t.isWord("select"); });
  if (token == tokens->end()) return named;
  // Set at the first name that needs a lookup, so a list without one neither copies the columns
  // nor prepares a table.
  const ColumnNames* names = nullptr;
  for (++token; token != tokens->end(); ++token) {
    // Only a bare clause word ends the list; a column called from, written in double quotes, is
    // looked up like the others.
    if (token->isWord() && clauseWords().count(token->lower) != 0) break;
    // In "select name, city" with `start` at 13, city is skipped and only the index of name can be
    // returned.
    if (!isName(*token) || token->range.lowerBound == start) continue;
    if (!names) names = &namesFor(columns);
    const ColumnLookup lookup = names->lookup(token->text);
    if (lookup.isFound()) named.insert(lookup.index);
  }
  return named;
}

int64_t BarChecker::checkPosition(std::string_view text, std::optional<int64_t> cursor) {
  const int64_t length = queryLength(text);
  if (!cursor || *cursor >= length) return length;
  if (*cursor <= 0) return 0;
  // Going to bytes and back rounds down: for an "a" followed by a surrogate pair, cursor 2 lies
  // inside the pair and becomes 1.
  return queryLength(text.substr(0, static_cast<size_t>(queryByteOffset(text, *cursor))));
}

bool BarChecker::isBlank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 scalar = 0;
    U8_NEXT(bytes, at, length, scalar);
    // A malformed sequence decodes to a negative scalar and counts as content, so such a text is
    // not blank.
    if (scalar < 0 || !u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

std::optional<std::string> BarChecker::hint(const BarCheck& check) {
  // The expected next part wins over an unmatched name, which is mentioned only when nothing is
  // expected.
  if (check.unfinished) {
    switch (check.unfinished->tag) {
      case QueryExpected::Case::name:
        return "Next: a column name \u00B7 start typing, or \u21E5 for the list";
      case QueryExpected::Case::value:
        return "Next: a value";
      case QueryExpected::Case::comparison:
        return "Next: a comparison";
      case QueryExpected::Case::other:
        return check.unfinished->message;
    }
  }
  if (check.unmatched) return "No column matches '" + *check.unmatched + "'";
  return std::nullopt;
}

bool BarChecker::isBeingTyped(QueryRange range, int64_t position, std::string_view text) {
  if (position <= 0 || range.upperBound != position || range.lowerBound >= range.upperBound) return false;
  const int64_t at = queryByteOffset(text, position);
  if (at == 0) return false;
  // Short of the position: it lies inside a pair, after its first half.
  if (queryLength(text.substr(0, static_cast<size_t>(at))) < position) return true;
  int32_t bytes = 0;
  // `at` is above 0 here, so the prefix is not empty and `before` holds a scalar to dereference.
  const std::optional<char32_t> before = lastScalar(text.substr(0, static_cast<size_t>(at)), bytes);
  // Four bytes are a pair; a bad sequence reads as U+FFFD, a word character.
  return bytes == 4 || QueryToken::isWordCharacter(*before);
}

bool BarChecker::endsInSelectList(std::string_view prefix) {
  auto tokenized = QueryToken::tokenize(prefix, false);
  const auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized);
  if (!tokens || tokens->empty()) return false;
  const QueryToken& last = tokens->back();
  // Only white space follows the last token, so it ends the prefix or a
  // space does.
  if (!isName(last) || last.bytes.end != static_cast<int64_t>(prefix.size())) return false;
  // Walks back to the nearest bare word that decides. "select name, city" reaches select and gives
  // true; "select name sort by city" stops at by and gives false.
  for (auto token = tokens->rbegin() + 1; token != tokens->rend(); ++token) {
    if (!token->isWord()) continue;
    // This test must come first, because select is itself one of the clause words and would
    // otherwise give false.
    if (token->lower == "select") return true;
    if (token->lower == "by" || clauseWords().count(token->lower) != 0) return false;
  }
  return false;
}

std::string BarChecker::insertion(std::string_view prefix, std::string_view name) {
  // After "select name" the name city becomes ", city". After "select name," the last token is the
  // comma, so the code below writes only a space and the name.
  if (endsInSelectList(prefix)) return ", " + std::string(name);
  int32_t bytes = 0;
  const std::optional<char32_t> last = lastScalar(prefix, bytes);
  // An empty prefix has no last scalar, so `!last` must be tested before the dereferences.
  if (!last || *last == U'(' || u_hasBinaryProperty(static_cast<UChar32>(*last), UCHAR_WHITE_SPACE)) {
    return std::string(name);
  }
  return " " + std::string(name);
}

const std::unordered_set<std::string>& BarChecker::clauseWords() {
  static const std::unordered_set<std::string> words = {"select", "from", "where", "sort",
                                                        "order",  "group", "limit"};
  return words;
}

std::vector<std::string> BarChecker::placeholders(const std::vector<int64_t>& visible,
                                                  const std::function<std::string(int64_t)>& name,
                                                  const std::function<bool(int64_t)>& isNumber) {
  if (visible.empty()) return {"select *", "limit 10", "select * limit 100"};
  const auto number = std::find_if(visible.begin(), visible.end(), isNumber);
  if (number != visible.end()) {
    const std::string n = queryName(name(*number));
    // The first visible column other than the number one. For name and a numeric price the first
    // example is "select name, price sort by price desc"; with price alone it is "select price
    // sort by price desc".
    const auto other = std::find_if(visible.begin(), visible.end(), [&](int64_t c) { return c != *number; });
    const std::string shown = other == visible.end() ? n : queryName(name(*other)) + ", " + n;
    return {"select " + shown + " sort by " + n + " desc", "where " + n + " > 0",
            "sort by " + n + " desc limit 10"};
  }
  // Without a number column the first visible one is used, with a condition that compares it to no
  // number.
  const std::string f = queryName(name(visible.front()));
  return {"select " + f + " sort by " + f, "where " + f + " is not empty", "sort by " + f + " desc limit 10"};
}

}  // namespace tsr
