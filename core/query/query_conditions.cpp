// The where condition (or, and, parentheses, every comparison form and the
// values) and the sort keys of the query parser.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/csv/cell_class.h"
#include "core/query/query_parser.h"

namespace tsr {

namespace {

constexpr std::string_view kMissingParenthesis = "Missing closing parenthesis.";

struct SymbolComparison {
  std::string_view symbol;
  Comparison comparison;
};

// Whole symbols are compared, so "<" cannot match the start of "<=" and the order of entries does
// not matter.
constexpr std::array<SymbolComparison, 6> kComparisons = {{
    {"=", Comparison::equal},
    {"!=", Comparison::notEqual},
    {"<", Comparison::less},
    {"<=", Comparison::lessOrEqual},
    {">", Comparison::greater},
    {">=", Comparison::greaterOrEqual},
}};

QueryRange spanning(QueryRange first, QueryRange last) {
  return {first.lowerBound, last.upperBound};
}

}  // namespace

// Reads and-lists joined by or, which makes and bind tighter: a = 1 or b = 2 and c = 3 becomes Any
// of a and All of b, c. The after and range arguments describe what precedes the condition and are
// used to report a missing one. An empty result means the failure has already been reported.
std::optional<ParsedCondition> QueryParser::orList(std::string_view after, QueryRange range) {
  std::optional<ParsedCondition> first = andList(std::move(after), range);
  if (!first) return std::nullopt;
  std::vector<ParsedCondition> members;
  while (const QueryToken* join = token(at_)) {
    if (!join->isWord("or")) break;
    ++at_;
    std::optional<ParsedCondition> next = andList(join->raw, join->range);
    if (!next) return std::nullopt;
    // The first condition moves into the list only once a second has been read. A lone condition
    // is therefore returned unwrapped, and an Any has at least two members.
    if (members.empty()) members.push_back(std::move(*first));
    members.push_back(std::move(*next));
  }
  if (members.empty()) return first;
  return ParsedCondition{ParsedCondition::Any{std::move(members)}};
}

// Same scheme as orList one level down, with terms as members. It stops at the first token that is
// not and, leaving an or for orList to join.
std::optional<ParsedCondition> QueryParser::andList(std::string_view after, QueryRange range) {
  std::optional<ParsedCondition> first = term(after, range);
  if (!first) return std::nullopt;
  std::vector<ParsedCondition> members;
  while (const QueryToken* join = token(at_)) {
    if (!join->isWord("and")) break;
    ++at_;
    std::optional<ParsedCondition> next = term(join->raw, join->range);
    if (!next) return std::nullopt;
    if (members.empty()) members.push_back(std::move(*first));
    members.push_back(std::move(*next));
  }
  if (members.empty()) return first;
  return ParsedCondition{ParsedCondition::All{std::move(members)}};
}

// Reads either a parenthesised condition, by going back to orList, or a column name with its
// comparison. Parentheses add no node of their own, but a group keeps its shape: (a = 1 or b = 2)
// or c = 3 is an Any inside an Any.
std::optional<ParsedCondition> QueryParser::term(std::string_view after, QueryRange range) {
  if (const QueryToken* open = token(at_); open && open->isSymbol("(")) {
    // Checked before going deeper, since each open parenthesis adds a round of orList, andList and
    // term to the stack.
    if (depth_ == kMaxDepth) {
      return fail("Parentheses nest at most " + std::to_string(kMaxDepth) + " deep.",
                  open->range);
    }
    ++at_;
    ++depth_;
    std::optional<ParsedCondition> inner = orList("(", open->range);
    // Lowered before the result is looked at, so the count is right on failure too.
    --depth_;
    if (!inner) return std::nullopt;
    if (const QueryToken* close = token(at_); close && close->isSymbol(")")) {
      ++at_;
      return inner;
    }
    // The text counts as unfinished only if no token is left. Another token in this place gives
    // the same message without that note.
    if (atEnd(at_)) endedAt_ = QueryExpected::other(std::string(kMissingParenthesis));
    return fail(std::string(kMissingParenthesis), open->range);
  }
  std::optional<WrittenName> name = readName({"and", "or"});
  if (!name) {
    const QueryRange where = foundOr(at_, range);
    if (atEnd(at_)) endedAt_ = QueryExpected::name();
    return fail("Expected a condition after " + std::string(after) + ".", where);
  }
  ++at_;
  // Recorded before the comparison is read, so the name is kept even when the comparison fails.
  seenNames_.push_back(*name);
  return comparison(*name);
}

// Expects at_ just past the name. The next token selects the form: a symbol is looked up in
// kComparisons, a quoted token is refused, and a bare word is matched in lower case.
std::optional<ParsedCondition> QueryParser::comparison(const WrittenName& name) {
  auto noComparison = [&](QueryRange range) {
    return fail("Expected a comparison after " + name.raw + ".", range);
  };
  // With the text at its end or a new clause starting, the error covers the name itself. In where
  // price limit 5 it lies over price, not limit.
  if (atEnd(at_) || clause(at_)) {
    if (atEnd(at_)) endedAt_ = QueryExpected::comparison();
    return noComparison(name.range);
  }
  const QueryToken& t = tokens_[at_];
  if (t.isSymbol()) {
    const auto entry = std::find_if(kComparisons.begin(), kComparisons.end(),
                                    [&](const SymbolComparison& c) { return c.symbol == t.text; });
    if (entry == kComparisons.end()) return noComparison(t.range);
    ++at_;
    std::optional<WrittenValue> operand = value(t.raw, t.range, true);
    if (!operand) return std::nullopt;
    return ParsedCondition{ParsedCondition::Compare{name, entry->comparison, std::move(*operand)}};
  }
  if (t.isQuoted()) return noComparison(t.range);

  const std::string& w = t.lower;
  // A part that must follow t's word: reported over the token found there,
  // else over the word itself, and noted when the text ended first.
  auto missingAfter = [&](size_t at, QueryRange word, std::string what) {
    // Copies the message here because the next line moves it.
    if (atEnd(at)) endedAt_ = QueryExpected::other(what);
    return fail(std::move(what), foundOr(at, word));
  };

  if (w == "contains") {
    ++at_;
    std::optional<WrittenValue> operand = value(t.raw, t.range, false);
    if (!operand) return std::nullopt;
    return ParsedCondition{ParsedCondition::Compare{name, Comparison::contains, std::move(*operand)}};
  }
  if (w == "starts" || w == "ends") {
    // Looks ahead without moving at_, so a missing with is reported at the position after the
    // word.
    const QueryToken* with = token(at_ + 1);
    if (!with || !with->isWord("with")) {
      return missingAfter(at_ + 1, t.range, "Expected with after " + w + ".");
    }
    at_ += 2;
    std::optional<WrittenValue> operand = value(w + " with", spanning(t.range, with->range), false);
    if (!operand) return std::nullopt;
    return ParsedCondition{ParsedCondition::Compare{
        name, w == "starts" ? Comparison::startsWith : Comparison::endsWith, std::move(*operand)}};
  }
  if (w == "is") {
    const QueryToken* next = token(at_ + 1);
    if (next && next->isWord("empty")) {
      at_ += 2;
      return ParsedCondition{ParsedCondition::IsEmpty{name}};
    }
    if (next && next->isWord("not")) {
      at_ += 2;
      if (const QueryToken* empty = token(at_); empty && empty->isWord("empty")) {
        ++at_;
        return ParsedCondition{ParsedCondition::IsNotEmpty{name}};
      }
      return missingAfter(at_, next->range, "Expected empty after is not.");
    }
    return missingAfter(at_ + 1, t.range, "Expected empty or not empty after is.");
  }
  // Consumes its own and, so andList never sees it. In a between 1 and 5 and b = 2 the first and
  // separates the bounds and the second joins two conditions. The bounds are kept as written,
  // without a check of their order.
  if (w == "between") {
    ++at_;
    std::optional<WrittenValue> low = value(t.raw, t.range, true);
    if (!low) return std::nullopt;
    if (const QueryToken* join = token(at_); join && join->isWord("and")) {
      ++at_;
      std::optional<WrittenValue> high = value(join->raw, join->range, true);
      if (!high) return std::nullopt;
      return ParsedCondition{ParsedCondition::Between{name, std::move(*low), std::move(*high)}};
    }
    const std::string between = "between needs two values, such as between 1 and 5.";
    if (atEnd(at_)) endedAt_ = QueryExpected::other(between);
    return fail(between, spanning(t.range, low->range));
  }
  if (w == "in") {
    const QueryToken* open = token(at_ + 1);
    if (!open || !open->isSymbol("(")) {
      return missingAfter(at_ + 1, t.range, "Expected ( after in.");
    }
    at_ += 2;
    std::vector<WrittenValue> values;
    // Only reserves space; the loop below decides what the list really holds.
    values.reserve(listLength(at_));
    // Read before the loop, so in () fails for want of a value. A trailing comma fails likewise,
    // as each comma must be followed by a value.
    std::optional<WrittenValue> first = value("(", open->range, false);
    if (!first) return std::nullopt;
    values.push_back(std::move(*first));
    while (true) {
      const QueryToken* next = token(at_);
      if (next && next->isSymbol(",")) {
        ++at_;
        std::optional<WrittenValue> more = value("the comma", next->range, false);
        if (!more) return std::nullopt;
        values.push_back(std::move(*more));
      } else if (next && next->isSymbol(")")) {
        ++at_;
        return ParsedCondition{ParsedCondition::OneOf{name, std::move(values)}};
      } else {
        if (atEnd(at_)) endedAt_ = QueryExpected::other(std::string(kMissingParenthesis));
        return fail(std::string(kMissingParenthesis), open->range);
      }
    }
  }
  return noComparison(t.range);
}

// Reads one value and moves past it. Callers pass checksCommas as false inside an in list, where a
// comma separates values: in (1,234) holds two numbers, while = 1,234 is refused with advice.
std::optional<WrittenValue> QueryParser::value(std::string_view after, QueryRange range,
                                               bool checksCommas) {
  auto noValue = [&](QueryRange where) {
    return fail("Expected a value after " + std::string(after) + ".", where);
  };
  if (atEnd(at_) || clause(at_)) {
    if (atEnd(at_)) endedAt_ = QueryExpected::value();
    return noValue(range);
  }
  const QueryToken& t = tokens_[at_];
  if (t.isSymbol()) return noValue(t.range);
  if (t.isQuoted()) {
    ++at_;
    return WrittenValue{QueryValue::text(t.text), t.range};
  }
  // Only bare words reach this point, so a quoted "and" has already been accepted as text.
  if (t.lower == "and" || t.lower == "or") return noValue(t.range);

  const CellClass reading(t.text);
  if (reading.number) {
    // Must come before thousandsGroups, which starts looking at at_ and expects a comma there.
    ++at_;
    std::string_view digits = t.text;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    // Only a leading group of one to three digits can start a grouped number. For 1,234,567 the
    // groups are 234 and 567, so the message offers 1234567 or the quoted "1,234,567", and its
    // range runs from the 1 to the last group.
    if (checksCommas && !digits.empty() && digits.size() <= 3 && isAllDigits(digits)) {
      const std::vector<size_t> groups = thousandsGroups();
      if (!groups.empty()) {
        std::string joined = t.text, quoted = t.text;
        for (size_t group : groups) {
          joined += tokens_[group].text;
          quoted += "," + tokens_[group].text;
        }
        return fail("A number goes without thousands commas: write " + joined +
                        ", or quote it as \"" + quoted + "\".",
                    spanning(t.range, tokens_[groups.back()].range));
      }
    }
    return WrittenValue{QueryValue::number(t.text), t.range};
  }
  if (reading.date) {
    ++at_;
    return WrittenValue{QueryValue::date(t.text), t.range};
  }
  return fail("Put text in quotes: \"" + t.text + "\".", t.range);
}

// Returns the indices of the tokens that continue a number after commas, without moving at_. Each
// must have exactly three digits, so 1,23 yields none. A group may carry a decimal part, as in
// 1,234.50.
std::vector<size_t> QueryParser::thousandsGroups() const {
  std::vector<size_t> groups;
  size_t look = at_;
  while (true) {
    const QueryToken* comma = token(look);
    const QueryToken* group = token(look + 1);
    if (!comma || !comma->isSymbol(",") || !group || !group->isWord()) break;
    const std::string_view text = group->text;
    const size_t stop = text.find('.');
    const std::string_view whole = text.substr(0, stop);
    const bool fraction = stop != std::string_view::npos;
    const std::string_view rest = fraction ? text.substr(stop + 1) : std::string_view();
    if (rest.find('.') != std::string_view::npos) break;  // more than two parts
    if (whole.size() != 3 || !isAllDigits(whole)) break;
    if (fraction && (rest.empty() || !isAllDigits(rest))) break;
    groups.push_back(look + 1);
    // Nothing can continue a number after its decimal part, so that group is the last.
    if (fraction) break;
    look += 2;
  }
  return groups;
}

// Counts values separated by commas from i on, without judging them: 1, 2, 3 followed by a
// parenthesis gives 3. It stops at a symbol where a value should be, or where no comma follows.
size_t QueryParser::listLength(size_t i) const {
  size_t values = 0;
  while (i < tokens_.size() && !tokens_[i].isSymbol()) {
    ++values;
    if (i + 1 >= tokens_.size() || !tokens_[i + 1].isSymbol(",")) break;
    i += 2;
  }
  return values;
}

// Reads one or more keys and returns at the first token after a key that is not a comma. After a
// comma, after and range are changed to describe it, so a missing name is reported against that
// comma.
std::optional<std::vector<ParsedKey>> QueryParser::sortKeys(std::string_view after, QueryRange range) {
  std::vector<ParsedKey> keys;
  while (true) {
    std::optional<WrittenName> name = readName({});
    if (!name) return fail(ParseFailure::invalid(expectedName(after, range)));
    ++at_;
    seenNames_.push_back(*name);
    bool ascending = true;
    // A clause keyword ends the key instead of being taken for an unknown direction, as in sort by
    // price limit 5. Without a direction the key stays ascending.
    if (const QueryToken* word = token(at_); word && word->isWord() && !clause(at_)) {
      const auto direction =
          std::find_if(directions.begin(), directions.end(),
                       [&](const Direction& d) { return d.word == word->lower; });
      if (direction == directions.end()) {
        return fail("Unknown word '" + word->raw +
                        "'. A sort direction is asc, desc, largest, smallest, newest or oldest.",
                    word->range);
      }
      ascending = direction->ascending;
      ++at_;
    }
    keys.push_back(ParsedKey{std::move(*name), ascending});
    const QueryToken* comma = token(at_);
    if (!comma || !comma->isSymbol(",")) return keys;
    ++at_;
    after = "the comma";
    range = comma->range;
  }
}

}  // namespace tsr
