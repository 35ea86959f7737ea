/*
 * Turns a query text into a ParsedQuery, or into a ParseFailure with a message and the range it
 * concerns. The text is split into tokens first; then parseClauses reads clauses in whatever order
 * they come, each at most once, by moving the cursor at_ through the tokens. A clause parser that
 * fails records the reason with fail and returns an empty optional, which ends the loop. Along the
 * way the parser also notes the names and the source it has read, and what was expected where the
 * text ran out.
 */
#include "core/query/query_parser.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/query/query_text.h"

namespace tsr {

namespace {

constexpr std::string_view kClauseList = "Clauses are select, from, where, sort by and limit.";
constexpr std::string_view kFromMessage = "from takes a tab: tab-1, or a tab name in double quotes.";
constexpr std::string_view kLimitMessage = "limit needs a whole number from 1.";

// The value of a non-empty run of ASCII digits that fits 64 signed bits.
std::optional<int64_t> wholeNumber(std::string_view digits) {
  // The empty check is needed because isAllDigits accepts an empty text. Requiring digits also
  // keeps out a minus sign, which from_chars would take.
  if (digits.empty() || !isAllDigits(digits)) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 signed bits, such as 9223372036854775808, gives an error here and so
  // no value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// True for an empty text as well, so a caller that needs at least one digit must check for that
// itself.
bool isAllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QueryParser::Outcome QueryParser::parse(std::string_view text) {
  auto tokenized = QueryToken::tokenize(text, false);
  if (auto* error = std::get_if<QueryError>(&tokenized)) {
    return ParseFailure::invalid(std::move(*error));
  }
  auto& tokens = std::get<std::vector<QueryToken>>(tokenized);
  // A text without tokens is a failure with an empty message at 0..<0, not an empty query. It also
  // means the parser starts with at least one token.
  if (tokens.empty()) return ParseFailure::invalid(QueryError("", {0, 0}));
  QueryParser parser(std::move(tokens));
  return parser.parseClauses();
}

// The case other leaves the switch and shares the final return, which also answers for a value
// outside the enumerators.
std::string_view rawValue(QueryExpected::Case tag) {
  switch (tag) {
    case QueryExpected::Case::name:
      return "name";
    case QueryExpected::Case::value:
      return "value";
    case QueryExpected::Case::comparison:
      return "comparison";
    case QueryExpected::Case::other:
      break;
  }
  return "other";
}

// Applies the same test as the parse loop, so a lone sort does not count as a clause until by
// follows it.
bool QueryParser::startsWithClause(std::vector<QueryToken> tokens) {
  return QueryParser(std::move(tokens)).clause(0).has_value();
}

// Gives the clause that starts at token i, without moving the cursor. A quoted token is not a
// word, so a column called "from" can still be named in quotes.
std::optional<QueryParser::Clause> QueryParser::clause(size_t i) const {
  const QueryToken* first = token(i);
  if (!first || !first->isWord()) return std::nullopt;
  const std::string& w = first->lower;
  // Most words are no keyword: every keyword has 4 to 6 letters.
  if (w.size() < 4 || w.size() > 6) return std::nullopt;
  if (w == "select" || w == "from" || w == "where" || w == "limit") {
    return Clause{w, w, 1, first->range};
  }
  if (w == "sort" || w == "order" || w == "group") {
    const QueryToken* by = token(i + 1);
    if (!by || !by->isWord("by")) return std::nullopt;
    // order by and sort by share one name, so together they count as one clause, while written
    // keeps the user's own words for messages. For order by the result is name sort by, written
    // order by, 2 tokens, and a range over both words. group by is recognised only so that
    // parseClauses can refuse it by name.
    return Clause{w == "group" ? "group by" : "sort by", w + " by", 2,
                  {first->range.lowerBound, by->range.upperBound}};
  }
  return std::nullopt;
}

// Letter case is ignored: TAB-12 gives 12. tab- alone and tab-1x give nothing. Whether such a tab
// exists is not checked here.
std::optional<int64_t> QueryParser::tabNumber(std::string_view word) {
  const std::string lower = queryLowercased(word);
  constexpr std::string_view kPrefix = "tab-";
  if (lower.size() <= kPrefix.size() || lower.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::nullopt;
  }
  return wholeNumber(std::string_view(lower).substr(kPrefix.size()));
}

// Picks what an error points at: the unfitting token if there is one, else the fallback. select ,
// a points at the comma, but select from tab-1 points at select, since from is a clause in its own
// right.
QueryRange QueryParser::foundOr(size_t i, QueryRange fallback) const {
  if (const QueryToken* found = token(i); found && !clause(i)) return found->range;
  return fallback;
}

std::nullopt_t QueryParser::fail(std::string message, QueryRange range) {
  return fail(ParseFailure::invalid(QueryError(std::move(message), range)));
}

// The first failure wins, so a later, more general one cannot replace it. The nullopt_t result
// lets a function returning any kind of optional write return fail(...).
std::nullopt_t QueryParser::fail(ParseFailure failure) {
  if (!failure_) failure_ = std::move(failure);
  return std::nullopt;
}

QueryParser::Outcome QueryParser::parseClauses() {
  ParsedQuery query;
  while (!atEnd(at_)) {
    const std::optional<Clause> c = clause(at_);
    if (!c) {
      const QueryToken& stray = tokens_[at_];
      // When the text stops right after sort, order or group, the missing by is also noted in
      // endedAt_, apart from the failure returned below.
      if (stray.isWord() && at_ + 1 == tokens_.size() &&
          (stray.lower == "sort" || stray.lower == "order" || stray.lower == "group")) {
        endedAt_ = QueryExpected::other("Expected by after " + stray.lower + ".");
      }
      return unexpected(stray);
    }
    if (c->name == "group by") return ParseFailure::notYet(c->range);
    // Counted by name, not by the words written, so sort by a order by b is refused as a second
    // sort by.
    if (query.clauses.count(c->name) > 0) {
      return ParseFailure::invalid(
          QueryError("A query has at most one " + c->name + ".", c->range));
    }
    // Steps over the one or two keyword tokens, because the clause parsers expect at_ on the first
    // token after them.
    at_ += static_cast<size_t>(c->tokens);
    query.clauses.insert(c->name);
    if (c->name == "select") {
      auto list = selectClause(c->written, c->range);
      // An empty result means fail has already stored the reason; the break leads to the failure_
      // check after the loop.
      if (!list) break;
      query.select = std::move(list->names);
    } else if (c->name == "from") {
      auto source = fromClause(c->range);
      if (!source) break;
      query.from = std::move(*source);
    } else if (c->name == "where") {
      auto condition = orList(c->written, c->range);
      if (!condition) break;
      query.condition = std::move(*condition);
    } else if (c->name == "sort by") {
      auto keys = sortKeys(c->written, c->range);
      if (!keys) break;
      query.sortBy = std::move(*keys);
    } else {
      // Only limit can arrive here, as group by was answered above.
      auto limit = limitClause(c->range);
      if (!limit) break;
      query.limit = *limit;
    }
  }
  if (failure_) return *failure_;
  return query;
}

ParseFailure QueryParser::unexpected(const QueryToken& stray) const {
  std::string message;
  // Tested before the general word case: clause() refuses these words when by is missing, and
  // calling sort unknown would mislead.
  if (stray.isWord() &&
      (stray.lower == "sort" || stray.lower == "order" || stray.lower == "group")) {
    message = "Expected by after " + stray.lower + ".";
  } else if (stray.isWord()) {
    message = "Unknown word '" + stray.raw + "'. " + std::string(kClauseList);
  } else if (stray.isSymbol(")")) {
    message = "This ) has no opening parenthesis.";
  } else {
    message = "Unexpected '" + stray.raw + "'. " + std::string(kClauseList);
  }
  return ParseFailure::invalid(QueryError(std::move(message), stray.range));
}

// Only looks at the token; the caller advances at_ after a success. The excluded words apply to
// unquoted names alone, so quoting a name gets around them.
std::optional<WrittenName> QueryParser::readName(
    std::initializer_list<std::string_view> excluding) const {
  const QueryToken* found = token(at_);
  if (!found) return std::nullopt;
  if (found->isWord()) {
    if (clause(at_)) return std::nullopt;
    for (std::string_view stop : excluding) {
      if (found->lower == stop) return std::nullopt;
    }
    return WrittenName{found->text, found->raw, false, found->range};
  }
  if (found->isQuoted(U'"')) return WrittenName{found->text, found->raw, true, found->range};
  return std::nullopt;
}

QueryError QueryParser::expectedName(std::string_view after, QueryRange range) {
  // Noted only when the text ran out, not when a wrong token stands in the name's place.
  if (atEnd(at_)) endedAt_ = QueryExpected::name();
  return QueryError("Expected a column name after " + std::string(after) + ".", foundOr(at_, range));
}

std::optional<QueryParser::SelectList> QueryParser::selectClause(std::string_view written,
                                                                 QueryRange range) {
  const QueryToken* star = token(at_);
  if (star && star->isSymbol("*")) {
    ++at_;
    const QueryToken* comma = token(at_);
    if (comma && comma->isSymbol(",")) {
      // The names after the star are read before complaining, so a fault among them is the one
      // reported. Otherwise the error spans from the star to the comma.
      ++at_;
      if (!selectNames("the comma", comma->range)) return std::nullopt;
      return fail("select * takes no other columns.",
                  {star->range.lowerBound, comma->range.upperBound});
    }
    // An empty list stands for all columns. It cannot be mistaken for a written list, since
    // selectNames returns at least one name on success.
    return SelectList{};
  }
  auto names = selectNames(written, range);
  if (!names) return std::nullopt;
  return SelectList{std::move(*names)};
}

std::optional<std::vector<WrittenName>> QueryParser::selectNames(std::string_view after,
                                                                 QueryRange range) {
  std::vector<WrittenName> names;
  while (true) {
    std::optional<WrittenName> name = readName({});
    if (!name) return fail(ParseFailure::invalid(expectedName(after, range)));
    ++at_;
    // Recorded before the item is checked, so the name stays in seenNames_ even when the parse
    // fails. The copy has to come before the move below.
    seenNames_.push_back(*name);
    if (!checkSelectItem(*name)) return std::nullopt;
    names.push_back(std::move(*name));
    const QueryToken* comma = token(at_);
    if (!comma || !comma->isSymbol(",")) return names;
    ++at_;
    // From here on a missing name is blamed on this comma: select a, gives Expected a column name
    // after the comma.
    after = "the comma";
    range = comma->range;
  }
}

// Expects at_ just past the name. Returns true when the name stands alone as far as the next token
// shows; otherwise it records a failure over the whole item and returns false.
bool QueryParser::checkSelectItem(const WrittenName& name) {
  const QueryToken* next = token(at_);
  if (!next) return true;
  // The name is the token just stepped over.
  const QueryToken& written = tokens_[at_ - 1];
  // Quoting makes an aggregate's name an ordinary column name.
  const bool aggregate =
      !name.quoted && std::find(aggregates.begin(), aggregates.end(), written.lower) !=
                          aggregates.end();
  enum class Verdict { accepted, notYet, formula };
  Verdict verdict = Verdict::accepted;
  if (next->isSymbol("(")) {
    verdict = aggregate ? Verdict::notYet : Verdict::formula;
  } else if (next->isSymbol("*") || next->isSymbol("+") || next->isSymbol("/")) {
    verdict = Verdict::formula;
  } else if (next->isWord() && !clause(at_)) {
    // A word may itself begin with a minus, so a -b arrives as two words and is recognised as a
    // formula here. Another word after a plain name is accepted now and left for parseClauses to
    // report.
    if (next->lower == "as" || next->text.starts_with("-")) {
      verdict = aggregate ? Verdict::notYet : Verdict::formula;
    } else if (aggregate) {
      verdict = Verdict::notYet;
    }
  }
  if (verdict == Verdict::accepted) return true;

  // The item runs to a comma or a clause outside parentheses, or to a ) that
  // closes none of its own.
  int depth = 0;
  // In round(a, b), c the first comma is at depth 1 and is passed over; the second is at depth 0
  // and ends the item, so the range runs from round to the closing parenthesis.
  size_t i = at_;
  for (; i < tokens_.size(); ++i) {
    const QueryToken& t = tokens_[i];
    if (t.isSymbol("(")) {
      ++depth;
    } else if (t.isSymbol(")")) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (t.isSymbol(",") || clause(i))) {
      break;
    }
  }
  // i stands one past the item's last token, also when the loop ran to the end of the text.
  const size_t end = i > at_ ? i - 1 : at_;
  const QueryRange range{name.range.lowerBound, tokens_[end].range.upperBound};
  if (verdict == Verdict::notYet) {
    fail(ParseFailure::notYet(range));
  } else {
    fail("Formulas in select come in a later version.", range);
  }
  return false;
}

std::optional<ParsedSource> QueryParser::fromClause(QueryRange range) {
  const std::string message(kFromMessage);
  // Checked before stepping, so the token read below exists. If another clause follows at once,
  // the error points at from and not at that clause.
  if (atEnd(at_) || clause(at_)) {
    if (atEnd(at_)) endedAt_ = QueryExpected::other(message);
    return fail(message, range);
  }
  const QueryToken& written = tokens_[at_++];
  std::optional<QuerySource> source;
  // An unquoted word counts only in the tab-N form; a tab's name has to be in double quotes,
  // otherwise the message points at what was written.
  if (written.isWord()) {
    if (auto number = tabNumber(written.text)) source = QuerySource::number(*number);
  } else if (written.isQuoted(U'"')) {
    source = QuerySource::name(written.text);
  }
  if (!source) return fail(message, written.range);
  // Kept in a member as well as returned, so the source stays known if a later clause fails.
  seenFrom_ = ParsedSource{std::move(*source), written.text, written.range};
  return seenFrom_;
}

std::optional<int64_t> QueryParser::limitClause(QueryRange range) {
  const std::string message(kLimitMessage);
  if (atEnd(at_) || clause(at_)) {
    if (atEnd(at_)) endedAt_ = QueryExpected::other(message);
    return fail(message, range);
  }
  const QueryToken& written = tokens_[at_++];
  std::optional<int64_t> limit;
  // A quoted number is not a word and leaves limit empty. 1.5 and -3 fail in wholeNumber, and 0 is
  // caught by the check for at least 1.
  if (written.isWord()) limit = wholeNumber(written.text);
  if (!limit || *limit < 1) return fail(message, written.range);
  return limit;
}

}  // namespace tsr
