/*
 * Turns loosely worded requests such as top 5 by sales into query text, or into an error that
 * suggests an example. query tokenizes the words, builds a WordsReader and calls dispatch, which
 * picks a command by the first words and otherwise tries to read a condition. The reading methods
 * find columns by looking up slices of the typed text and write the names back through queryName,
 * quoted where needed. A request that none of them can read becomes one general error. The
 * constructor prepares two tables over the tokens, least_ and nextComma_, which the const reading
 * methods rely on.
 */
#include "core/query/quick_parser.h"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>

#include "core/csv/cell_class.h"
#include "core/foundation/utf8.h"
#include "core/query/query_parser.h"
#include "core/query/query_text.h"

namespace tsr {

namespace {

// Ends in a space, as the text of QuickParser::example is appended directly.
constexpr std::string_view kNotYet = "TsR cannot read that yet. Try: ";

// The scalars of UTF-8 text, a bad sequence read as one U+FFFD as the
// tokenizer reads it; `visit` returns false to stop.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  for (int64_t at = 0; at < count;) {
    const int length = wellFormedUTF8Length(bytes, at, count);
    char32_t scalar = 0xFFFD;
    if (length == 0) {
      at += maximalUTF8Subpart(bytes, at, count);
    } else {
      // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
      // for four. C3 A9 gives 3, then 3 << 6 | 0x29, which is 0xE9. A single byte is taken whole,
      // since the mask for length 1 would cut off a bit.
      scalar = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
      for (int k = 1; k < length; ++k) scalar = (scalar << 6) | (bytes[at + k] & 0x3F);
      at += length;
    }
    if (!visit(scalar)) return;
  }
}

// Goes by the Unicode property, so a no-break space counts as well as a plain one. The scan stops
// at the first hit, and empty text has none.
bool hasWhiteSpace(std::string_view text) {
  bool found = false;
  forEachScalar(text, [&](char32_t scalar) {
    found = u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
    return !found;
  });
  return found;
}

// A lower bound of the characters that a token keeps in a loose form: its
// ASCII bytes other than space and underscore. No character of a loose form
// holds two of them (ASCII has no marks, joiners or prefixes, and tokens
// hold no line ends), and lowercasing keeps each.
size_t asciiKept(std::string_view raw) {
  // net_sales counts 8. Bytes of other scripts are left out, which keeps the result a lower bound.
  return static_cast<size_t>(std::count_if(raw.begin(), raw.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && c != ' ' && c != '_';
  }));
}

// If tokenizing fails even in this mode the list is empty, and dispatch answers an empty list with
// Unreadable.
std::vector<QueryToken> lenientTokens(std::string_view text) {
  auto tokenized = QueryToken::tokenize(text, true);
  if (auto* tokens = std::get_if<std::vector<QueryToken>>(&tokenized)) return std::move(*tokens);
  return {};
}

}  // namespace

// A name stays bare only if it is not empty, consists of word characters and is no reserved word;
// otherwise the query text would read it as something else. The empty name comes out as two
// quotes.
std::string queryName(std::string_view name) {
  bool bare = !name.empty();
  if (bare) {
    forEachScalar(name, [&](char32_t scalar) {
      // Holds the result for the latest scalar, so the scan must stop at the first false or a
      // later character would set it back to true.
      bare = QueryToken::isWordCharacter(scalar);
      return bare;
    });
  }
  if (bare && QueryToken::reservedWords().count(queryLowercased(name)) == 0) return std::string(name);
  return quotedName(name);
}

// Quotes inside the name are doubled: 5" pipe becomes "5"" pipe". Going byte by byte is enough,
// since no byte of a longer UTF-8 sequence equals an ASCII quote.
std::string quotedName(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

namespace QuickParser {

std::variant<std::string, QueryError> query(std::string_view words, const QueryTable& table) {
  return query(words, lenientTokens(words), table);
}

// The tokens must come from these same words, because the reader cuts slices out of the words by
// the tokens' byte offsets.
std::variant<std::string, QueryError> query(std::string_view words, std::vector<QueryToken> tokens,
                                            const QueryTable& table) {
  const WordsReader reader(words, std::move(tokens), table);
  WordsReader::Reading reading = reader.dispatch();
  if (auto* text = std::get_if<std::string>(&reading)) return std::move(*text);
  if (auto* error = std::get_if<QueryError>(&reading)) return std::move(*error);
  return QueryError(std::string(kNotYet) + example(table), {0, queryLength(words)});
}

// Suggests sorting by the first number column among the candidates, or by the first candidate if
// none is a number. The candidates are the shown columns, or the whole table when nothing is
// shown. Without columns there is nothing to sort by, hence limit 10.
std::string example(const QueryTable& table) {
  std::vector<int64_t> candidates = table.shown;
  if (candidates.empty()) {
    for (int64_t i = 0; i < static_cast<int64_t>(table.columnNames->size()); ++i) candidates.push_back(i);
  }
  if (candidates.empty()) return "limit 10";
  int64_t pick = candidates.front();
  for (int64_t candidate : candidates) {
    const auto i = static_cast<size_t>(candidate);
    if (i < table.columnTypes.size() && table.columnTypes[i] == ColumnType::number) {
      pick = candidate;
      break;
    }
  }
  const auto& names = *table.columnNames;
  const auto at = static_cast<size_t>(pick);
  return "sort by " + queryName(at < names.size() ? names[at] : std::string()) + " desc";
}

}  // namespace QuickParser

WordsReader::WordsReader(std::string_view text, const QueryTable& table)
    : WordsReader(text, lenientTokens(text), table) {}

// table.columnNames is dereferenced at once, so it must be set before a reader is built.
WordsReader::WordsReader(std::string_view text, std::vector<QueryToken> tokens,
                         const QueryTable& table)
    : text_(text), tokens_(std::move(tokens)), table_(table), names_(*table.columnNames) {
  // Running sums, one entry more than there are tokens, so that mayName gets the count of a slice
  // by one subtraction. Tokens that count 3, 0 and 5 give 0, 3, 3, 8; the last two together count
  // 8 - 3 = 5.
  least_.reserve(tokens_.size() + 1);
  least_.push_back(0);
  for (const QueryToken& token : tokens_) least_.push_back(least_.back() + asciiKept(token.raw));
  // Found once, so that a long list without commas is read in linear time.
  nextComma_.resize(tokens_.size() + 1, tokens_.size());
  // Filled from the back: each entry is the index of the first comma at or after it, or the token
  // count if none follows. For a , b the entries are 1, 1, 3, 3. The test before the decrement
  // lets the unsigned index stop at 0 without wrapping.
  for (size_t i = tokens_.size(); i-- > 0;) nextComma_[i] = tokens_[i].isSymbol(",") ? i : nextComma_[i + 1];
}

std::optional<std::string> WordsReader::word(size_t i) const {
  if (i >= tokens_.size() || !tokens_[i].isWord()) return std::nullopt;
  return tokens_[i].lower;
}

bool WordsReader::isAnd(size_t i) const { return i < tokens_.size() && tokens_[i].isWord("and"); }

// The text as typed, with the spaces between the tokens. from must be below to, because the token
// at to - 1 is read.
std::string_view WordsReader::slice(size_t from, size_t to) const {
  const int64_t begin = tokens_[from].bytes.begin;
  return text_.substr(static_cast<size_t>(begin), static_cast<size_t>(tokens_[to - 1].bytes.end - begin));
}

// Takes the same half-open token range as slice, but gives the offsets that errors carry, not byte
// offsets.
QueryRange WordsReader::span(size_t from, size_t to) const {
  return {tokens_[from].range.lowerBound, tokens_[to - 1].range.upperBound};
}

QueryError WordsReader::cannotRead() const {
  return QueryError(std::string(kNotYet) + QuickParser::example(table_), {0, queryLength(text_)});
}

// A cheap test before a lookup: false means the slice is too long for the longest column name,
// true promises nothing.
bool WordsReader::mayName(size_t from, size_t to) const {
  // One token is always looked up: a quoted one is read without its quotes.
  return to - from <= 1 || least_[to] - least_[from] <= names_.longest();
}

// A quoted token on its own is looked up by its content; a longer slice goes in as typed, with any
// quotes in it.
ColumnLookup WordsReader::columnName(size_t from, size_t to) const {
  if (to - from == 1 && tokens_[from].isQuoted()) return names_.lookup(tokens_[from].text);
  return names_.lookup(slice(from, to));
}

WordsReader::Reading WordsReader::dispatch() const {
  const size_t n = tokens_.size();
  if (n == 0) return Unreadable{};
  // A missing word is an empty optional, which equals none of the words below, so short requests
  // need no length tests.
  const std::optional<std::string> w0 = word(0), w1 = word(1), w2 = word(2);
  if ((w0 == "sort" || w0 == "order") && w1 == "by") return sortCommand(2);
  if (w0 == "only" && w1 == "show") {
    auto list = columnList(2);
    if (auto* positions = std::get_if<std::vector<int64_t>>(&list)) return showText(*positions);
    if (auto* error = std::get_if<QueryError>(&list)) return std::move(*error);
    return Unreadable{};
  }
  // Commands are tried before conditions, so hide = 5 is read as a list of columns to hide, even
  // if a column is called hide.
  if (w0 == "hide") {
    auto list = columnList(1);
    if (auto* positions = std::get_if<std::vector<int64_t>>(&list)) return hideText(*positions);
    if (auto* error = std::get_if<QueryError>(&list)) return std::move(*error);
    return Unreadable{};
  }
  if (w0 == "top" && w1 && !w1->empty() && isAllDigits(*w1) && w2 == "by") {
    int64_t count = 0;
    const auto [end, error] = std::from_chars(w1->data(), w1->data() + w1->size(), count);
    // A count of 0 or one too large for int64_t is no error here; the request goes on to the tests
    // below.
    if (error == std::errc() && end == w1->data() + w1->size() && count >= 1) return topText(3, n, count);
  }
  if (n == 2 && w1 == "first" && (w0 == "newest" || w0 == "oldest")) return newestText(w0 == "newest");
  return conditionText(w0 == "where" ? 1 : 0);
}

// The last word is split off only if it is one of the parser's directions. With sort by price
// desc, from is 2 and to drops from 4 to 3, which leaves price as the name.
WordsReader::Reading WordsReader::sortCommand(size_t from) const {
  size_t to = tokens_.size();
  bool ascending = true;
  // A lone word stays the column name, so sort by desc looks for a column called desc.
  if (to - from >= 2) {
    if (const auto last = word(to - 1)) {
      const auto& directions = QueryParser::directions;
      const auto direction = std::find_if(directions.begin(), directions.end(),
                                          [&](const QueryParser::Direction& d) { return d.word == *last; });
      if (direction != directions.end()) {
        ascending = direction->ascending;
        to -= 1;
      }
    }
  }
  if (from >= to) return Unreadable{};
  return sortText(from, to, ascending);
}

// A direction is written even if none was typed. from must be below to, which sortCommand has
// tested.
WordsReader::Reading WordsReader::sortText(size_t from, size_t to, bool ascending) const {
  const ColumnLookup lookup = columnName(from, to);
  if (!lookup.isFound()) return QueryError(lookup.message, span(from, to));
  return "sort by " + queryName(names_.names()[static_cast<size_t>(lookup.index)]) +
         (ascending ? " asc" : " desc");
}

// The largest values come first and the limit cuts after them: top 5 by sales gives sort by sales
// desc limit 5.
WordsReader::Reading WordsReader::topText(size_t from, size_t to, int64_t count) const {
  if (from >= to) return Unreadable{};
  const ColumnLookup lookup = columnName(from, to);
  if (!lookup.isFound()) return QueryError(lookup.message, span(from, to));
  return "sort by " + queryName(names_.names()[static_cast<size_t>(lookup.index)]) + " desc limit " +
         std::to_string(count);
}

// Takes the first shown date column. Unlike example, it does not turn to the other columns when
// nothing is shown.
WordsReader::Reading WordsReader::newestText(bool newest) const {
  for (int64_t position : table_.shown) {
    if (!isDateColumn(position)) continue;
    return "sort by " + queryName(names_.names()[static_cast<size_t>(position)]) + (newest ? " desc" : " asc");
  }
  return QueryError("No date column to sort by. Try: " + QuickParser::example(table_), {0, queryLength(text_)});
}

// Reads names greedily: at each place the longest slice that names a column wins, so with columns
// Sales and Net Sales, net sales is one column. Names may follow each other without a comma, and a
// name may itself contain and.
std::variant<WordsReader::Unreadable, std::vector<int64_t>, QueryError> WordsReader::columnList(
    size_t from) const {
  const size_t n = tokens_.size();
  std::vector<int64_t> positions;
  size_t a = from;
  while (a < n) {
    if (tokens_[a].isSymbol(",") || isAnd(a)) {
      ++a;
      continue;
    }
    // The token at a is no comma, so j is at least a + 1 and the slice is not empty.
    const size_t j = nextComma_[a];
    // Longest first, from the longest slice that may still name a column:
    // the bound grows with every token, so it is found by bisection.
    size_t low = a + 1, high = j;
    while (low < high) {
      // Rounds up so that the range shrinks each time: with low 3 and high 4 the middle is 4.
      // Rounding down would give 3, and low = middle would repeat for ever.
      const size_t middle = low + (high - low + 1) / 2;
      if (mayName(a, middle)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    bool found = false;
    for (size_t k = low; k > a; --k) {
      const ColumnLookup lookup = columnName(a, k);
      if (lookup.isFound()) {
        positions.push_back(lookup.index);
        a = k;
        found = true;
        break;
      }
    }
    if (found) continue;
    // The error covers the words up to the next and or comma, at least one token, so the user sees
    // which entry was not found.
    size_t i = a + 1;
    while (i < j && !isAnd(i)) ++i;
    return QueryError(columnName(a, i).message, span(a, i));
  }
  if (positions.empty()) return Unreadable{};
  return positions;
}

WordsReader::Reading WordsReader::showText(const std::vector<int64_t>& positions) const {
  std::string text = "select ";
  for (size_t k = 0; k < positions.size(); ++k) {
    if (k > 0) text += ", ";
    text += queryName(names_.names()[static_cast<size_t>(positions[k])]);
  }
  return text;
}

// What remains keeps the shown order, and naming a column that is not shown changes nothing.
// Hiding them all is refused, as showText would write a select without names.
WordsReader::Reading WordsReader::hideText(const std::vector<int64_t>& positions) const {
  std::vector<int64_t> kept;
  for (int64_t position : table_.shown) {
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) kept.push_back(position);
  }
  if (kept.empty()) return QueryError("A result keeps at least one column.", {0, queryLength(text_)});
  return showText(kept);
}

bool WordsReader::isNumberColumn(int64_t position) const {
  const auto i = static_cast<size_t>(position);
  return i < table_.columnTypes.size() && table_.columnTypes[i] == ColumnType::number;
}

// A column without a known type is no date column. A negative position becomes a huge size_t and
// fails the same bound.
bool WordsReader::isDateColumn(int64_t position) const {
  const auto i = static_cast<size_t>(position);
  return i < table_.columnTypes.size() && table_.columnTypes[i] == ColumnType::date;
}

// Returns the condition in the spelling of the query text together with the number of tokens it
// takes, 3 for is not empty, so that conditionText knows where the values begin.
std::optional<WordsReader::ConditionWord> WordsReader::conditionWord(size_t at) const {
  if (at >= tokens_.size()) return std::nullopt;
  const QueryToken& token = tokens_[at];
  if (token.isSymbol()) {
    for (std::string_view symbol : {"=", "!=", "<", "<=", ">", ">="}) {
      if (token.text == symbol) return ConditionWord{token.text, 1};
    }
    return std::nullopt;
  }
  const std::optional<std::string> w = word(at);
  if (!w) return std::nullopt;
  if (*w == "contains" || *w == "between" || *w == "in") return ConditionWord{*w, 1};
  const std::optional<std::string> next = word(at + 1);
  if ((*w == "starts" || *w == "ends") && next == "with") return ConditionWord{*w + " with", 2};
  if (*w == "is" && next == "empty") return ConditionWord{"is empty", 2};
  if (*w == "is" && next == "not" && word(at + 2) == "empty") return ConditionWord{"is not empty", 3};
  return std::nullopt;
}

// A column name may itself contain a condition word, so all places are collected and the first one
// with a column name on its left is used. With a column Made in, made in in France fails for made,
// then succeeds for made in and leaves France as the value.
WordsReader::Reading WordsReader::conditionText(size_t from) const {
  const size_t n = tokens_.size();
  struct Candidate {
    size_t at;
    ConditionWord word;
  };
  std::vector<Candidate> candidates;
  // Starts one token later, since the name needs at least one token.
  for (size_t p = from + 1; p < n; ++p) {
    if (auto w = conditionWord(p)) candidates.push_back({p, std::move(*w)});
  }
  if (candidates.empty()) return Unreadable{};

  const Candidate* chosen = nullptr;
  int64_t column = 0;
  for (const Candidate& candidate : candidates) {
    // Later candidates only lengthen the name.
    if (!mayName(from, candidate.at)) break;
    const ColumnLookup lookup = columnName(from, candidate.at);
    if (lookup.isFound()) {
      chosen = &candidate;
      column = lookup.index;
      break;
    }
  }
  if (chosen == nullptr) {
    if (const auto first = word(from)) {
      const auto& aggregates = QueryParser::aggregates;
      // A request that opens with an aggregate word gets the general message rather than a
      // complaint about a column.
      if (std::find(aggregates.begin(), aggregates.end(), *first) != aggregates.end()) return Unreadable{};
    }
    const size_t p = candidates.front().at;
    const ColumnLookup lookup = columnName(from, p);
    // A single word, or a lookup that has a hint, is worth an error about the name; a longer
    // unknown text counts as not understood.
    if (p - from == 1 || lookup.hinted) return QueryError(lookup.message, span(from, p));
    return Unreadable{};
  }

  const std::string name = queryName(names_.names()[static_cast<size_t>(column)]);
  const std::string& w = chosen->word.word;
  const size_t a = chosen->at + chosen->word.tokens;
  if (w == "is empty" || w == "is not empty") {
    if (a < n) return Unreadable{};
    return "where " + name + " " + w;
  }
  if (w == "between") {
    size_t k = a;
    while (k < n && !isAnd(k)) ++k;
    // Both sides of the first and need at least one token. A later and belongs to the second
    // value.
    if (k >= n || a >= k || k + 1 >= n) return Unreadable{};
    return "where " + name + " between " + valueText(a, k) + " and " + valueText(k + 1, n);
  }
  if (w == "in") {
    if (a >= n) return Unreadable{};
    // Brackets count as separators too, so in (a, b) and in a or b read alike. The tokens between
    // two separators form one value: in New York, Paris gives two.
    auto separator = [&](size_t i) {
      const QueryToken& t = tokens_[i];
      return t.isSymbol("(") || t.isSymbol(")") || t.isSymbol(",") || t.isWord("and") || t.isWord("or");
    };
    std::vector<std::string> values;
    for (size_t i = a; i < n;) {
      if (separator(i)) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < n && !separator(end)) ++end;
      values.push_back(valueText(i, end));
      i = end;
    }
    if (values.empty()) return Unreadable{};
    std::string text = "where " + name + " in (";
    for (size_t k = 0; k < values.size(); ++k) text += (k > 0 ? ", " : "") + values[k];
    return text + ")";
  }
  // The range covers the condition word itself, as there is no value to point at.
  if (a >= n) return QueryError("Expected a value after " + w + ".", span(chosen->at, a));
  return "where " + name + " " + w + " " + valueText(a, n);
}

// The order of the tests decides the form. A quoted token keeps its quotes even if its content
// looks like a number, and text with white space is quoted before it can be read as a number or a
// date.
std::string WordsReader::valueText(size_t from, size_t to) const {
  if (to - from == 1 && tokens_[from].isQuoted()) return quotedName(tokens_[from].text);
  const std::string_view typed = slice(from, to);
  if (hasWhiteSpace(typed)) return quotedName(typed);
  const CellClass reading(typed);
  if (reading.number) {
    std::string bare(typed);
    // Commas are dropped so that 1,200 becomes 1200, which the query text can hold without a
    // separator inside the number.
    std::erase(bare, ',');
    return bare;
  }
  if (reading.date) return std::string(typed);
  return quotedName(typed);
}

}  // namespace tsr
