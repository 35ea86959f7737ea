/*
 * Turns a filter into a row test and runs it over one chunk of row positions. makeTest chooses
 * between bounds on a column's precomputed keys and a TextTest on cell texts; filterChunk then
 * scans the keys or walks the cells and gathers the rows that pass. A condition on text tries
 * folded bytes first when cell and needle are ASCII, then the weights for a search, then the
 * locale's collator. Collator answers are remembered in a Scratch, which belongs to one thread and
 * one test.
 */
#include "core/view/filter_predicates.h"

#include <cstring>
#include <span>

#include <unicode/tblcoll.h>
#include <unicode/unistr.h>
#include <unicode/usearch.h>

#include "core/csv/cell_class.h"
#include "core/foundation/utf8.h"
#include "core/view/cell_text.h"

namespace tsr::ViewEngine {
namespace {

constexpr uint8_t lowerASCII(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 0x20) : b; }

bool allASCII(const uint8_t* bytes, int64_t count) { return skipASCII(bytes, 0, count) == count; }

// The needle must already be folded, since only the cell's side is folded here, and the cell must
// have at least as many bytes as the needle: callers check the length first.
bool sameFolded(const uint8_t* cell, const std::vector<uint8_t>& needle) {
  for (size_t i = 0; i < needle.size(); ++i) {
    if (lowerASCII(cell[i]) != needle[i]) return false;
  }
  return true;
}

// The first place at or after `from` where the needle's first byte stands in
// either case, or `last` + 1 when none does before `last`.
const uint8_t* firstCandidate(const uint8_t* from, const uint8_t* last, uint8_t small) {
  // `last` is itself a possible start, so the span counts it.
  const size_t span = static_cast<size_t>(last - from + 1);
  const auto* a = static_cast<const uint8_t*>(std::memchr(from, small, span));
  if (small < 'a' || small > 'z') return a ? a : last + 1;
  // The capital is sought only before the small letter already found, so any hit is the earlier of
  // the two. In "xBab" with small 'b', the first search stops at 3 and the second finds 'B' at 1.
  const auto* b = static_cast<const uint8_t*>(std::memchr(from, small - 0x20, a ? static_cast<size_t>(a - from) : span));
  return b ? b : (a ? a : last + 1);
}

// The byte search of an all-ASCII cell for an all-ASCII needle, A-Z folded.
bool findsASCII(const uint8_t* cell, int64_t length, const std::vector<uint8_t>& needle, Comparison comparison) {
  const auto k = static_cast<int64_t>(needle.size());
  // Keeps length - k from going negative, which would put the pointers below before the cell.
  if (k > length) return false;
  switch (comparison) {
    case Comparison::startsWith: return sameFolded(cell, needle);
    case Comparison::endsWith: return sameFolded(cell + (length - k), needle);
    default: break;
  }
  // Must come before the loop, which reads needle.front().
  if (k == 0) return true;
  // Start positions 0 ..< L - k + 1 in turn, skipping by memchr to the next
  // one whose first byte matches.
  const uint8_t* last = cell + (length - k);
  for (const uint8_t* at = firstCandidate(cell, last, needle.front()); at <= last;
       at = firstCandidate(at + 1, last, needle.front())) {
    if (sameFolded(at, needle)) return true;
    if (at == last) break;
  }
  return false;
}

// Replaces what `kept` held with the rows of the range that pass, in range order. Positions index
// `rows` when it is given and are the row numbers otherwise.
template <class Predicate>
void keepWhere(Chunk range, const std::vector<uint32_t>* rows, const std::vector<double>& keys,
               Predicate pass, std::vector<uint32_t>& kept) {
  const size_t n = static_cast<size_t>(range.upper - range.lower);
  // Room for every row is needed because rejected rows are written too. For rows 5, 6, 7 where 6
  // fails, 6 lands in slot 1, m stays 1, 7 overwrites it, and the last resize cuts the list to 2.
  kept.resize(n);
  const double* key = keys.data();
  const size_t keyCount = keys.size();
  size_t m = 0;
  // Written unconditionally and kept by advancing: no branch to mispredict.
  for (int64_t i = range.lower; i < range.upper; ++i) {
    const uint32_t row = rows ? (*rows)[static_cast<size_t>(i)] : static_cast<uint32_t>(i);
    const double x = row < keyCount ? key[row] : blankKey();
    kept[m] = row;
    m += pass(x) ? 1 : 0;
  }
  kept.resize(m);
}

// Choosing the kind once, outside the loop, leaves a plain comparison per row. Each lambda must
// give the same answer as its case in KeyPredicate::operator().
void keepKeyed(Chunk range, const std::vector<uint32_t>* rows, const std::vector<double>& keys,
               const KeyPredicate& p, std::vector<uint32_t>& kept) {
  using Kind = KeyPredicate::Kind;
  const double low = p.low, high = p.high;
  switch (p.kind) {
    case Kind::within: return keepWhere(range, rows, keys, [=](double x) { return low <= x && x <= high; }, kept);
    // Written as a negation so that NaN keys, blank cells among them, pass; x < low || x > high
    // would drop them.
    case Kind::outside: return keepWhere(range, rows, keys, [=](double x) { return !(low <= x && x <= high); }, kept);
    case Kind::below: return keepWhere(range, rows, keys, [=](double x) { return x < low; }, kept);
    case Kind::atMost: return keepWhere(range, rows, keys, [=](double x) { return x <= high; }, kept);
    case Kind::above: return keepWhere(range, rows, keys, [=](double x) { return x > high; }, kept);
    case Kind::atLeast: return keepWhere(range, rows, keys, [=](double x) { return x >= low; }, kept);
    // Always, never, blank and notBlank come here and switch on the kind for each row.
    default: return keepWhere(range, rows, keys, p, kept);
  }
}

KeyPredicate predicate(KeyPredicate::Kind kind, double low = 0, double high = 0) {
  return KeyPredicate{kind, low, high};
}

}  // namespace

// --- TextTest

TextTest::TextTest(const Filter& filter, const TextCollation& collation) : collation(collation) {
  // A values filter leaves comparison empty, and matches relies on values being set to take the
  // lookup path.
  if (const auto* v = std::get_if<Filter::Values>(&filter.mode)) {
    values.emplace();
    std::string buffer;
    for (const std::string& text : v->texts) values->emplace(canonicalText(text, buffer));
  } else {
    const auto& c = std::get<Filter::Condition>(filter.mode);
    comparison = c.comparison;
    needle = c.value;
    second = c.second.value_or(std::string());
    weightSearch = WeightSearch::make(collation, needle);
  }
  // An empty needle passes this check and gives an empty list, not an absent one, so ASCII cells
  // still take the byte path.
  if (!containsNonASCII(needle)) {
    asciiNeedle.emplace();
    for (char c : needle) asciiNeedle->push_back(lowerASCII(static_cast<uint8_t>(c)));
  }
}

// For a single cell. The fresh scratch forgets its answers and its searcher on return, so loops
// should pass their own.
bool TextTest::matches(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited) const {
  Scratch scratch;
  return matches(bytes, count, table, edited, scratch);
}

// Blank cells are settled here, before any text comparison. A scratch must not be shared between
// tests: its memo is keyed by text alone and its searcher holds this test's needle.
bool TextTest::matches(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited,
                       Scratch& scratch) const {
  if (!bytes) count = 0;
  const TextForm form = table.dialect().encoding.textForm();
  if (values) {
    const std::string_view text = cellText(bytes, count, edited, form, scratch.text_);
    // ASCII text is its own NFC form, so it is looked up directly, without normalising or the
    // memo.
    if (allASCII(bytes, count)) return values->contains(text);
    return scratch.remembered(text, [&] { return values->contains(canonicalText(text, scratch.canonical_)); });
  }
  if (!comparison) return false;
  const bool blank = isBlankCell(bytes, count);
  switch (*comparison) {
    // A blank cell is never equal to the needle, so it fails equal and passes notEqual without
    // reaching equals.
    case Comparison::equal: return !blank && equals(bytes, count, table, edited, scratch);
    case Comparison::notEqual: return blank || !equals(bytes, count, table, edited, scratch);
    case Comparison::isEmpty: return blank;
    case Comparison::isNotEmpty: return !blank;
    case Comparison::contains:
    case Comparison::startsWith:
    case Comparison::endsWith: return !blank && finds(bytes, count, *comparison, table, edited, scratch);
    case Comparison::less:
    case Comparison::lessOrEqual:
    case Comparison::greater:
    case Comparison::greaterOrEqual:
    case Comparison::between: break;
  }
  // A blank cell fails every order comparison, less included, instead of sorting before the
  // operand.
  if (blank) return false;
  const std::string_view text = cellText(bytes, count, edited, form, scratch.text_);
  return scratch.remembered(text, [&] { return slowMatch(text, scratch); });
}

// The locale's answer for a cell that is not blank, by the comparison.
bool TextTest::slowMatch(std::string_view text, Scratch& scratch) const {
  switch (*comparison) {
    case Comparison::equal:
    case Comparison::notEqual: {
      const bool same = sameText(text);
      return *comparison == Comparison::equal ? same : !same;
    }
    case Comparison::contains:
    case Comparison::startsWith:
    case Comparison::endsWith: return searchText(text, *comparison, scratch);
    default: break;
  }
  // Only the order comparisons get this far; the sign of r places the cell against the first
  // operand.
  const int r = collation.compare(text, needle);
  switch (*comparison) {
    case Comparison::less: return r < 0;
    case Comparison::lessOrEqual: return r <= 0;
    case Comparison::greater: return r > 0;
    case Comparison::greaterOrEqual: return r >= 0;
    // This is between, with both ends included.
    default: return r >= 0 && collation.compare(text, second) <= 0;
  }
}

bool TextTest::equals(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited,
                      Scratch& scratch) const {
  if (asciiNeedle && allASCII(bytes, count)) {
    // The sizes must agree before sameFolded reads the cell. Needle "Abc" is held as "abc": cell
    // "ABC" matches, while "abcd" fails on its size.
    return static_cast<size_t>(count) == asciiNeedle->size() && sameFolded(bytes, *asciiNeedle);
  }
  const std::string_view text =
      cellText(bytes, count, edited, table.dialect().encoding.textForm(), scratch.text_);
  if (comparison == Comparison::equal || comparison == Comparison::notEqual) {
    // The memo holds the test's answer, which for != is the opposite of equality.
    const bool answer = scratch.remembered(text, [&] { return slowMatch(text, scratch); });
    // Take a notEqual test and a cell equal to the needle: the memo holds false, this returns
    // true, and matches negates it to false again.
    return comparison == Comparison::equal ? answer : !answer;
  }
  // A test made for another comparison has a memo full of that comparison's answers, so equality
  // is computed afresh here.
  return collation.compare(text, needle) == 0;
}

bool TextTest::finds(const uint8_t* bytes, int64_t count, Comparison comparison, const CSVTable& table,
                     bool edited, Scratch& scratch) const {
  if (asciiNeedle && allASCII(bytes, count)) return findsASCII(bytes, count, *asciiNeedle, comparison);
  // Every text holds the empty text, at its start and at its end; ICU's
  // search refuses an empty pattern, so it is answered here on both paths.
  if (needle.empty()) return true;
  const std::string_view text =
      cellText(bytes, count, edited, table.dialect().encoding.textForm(), scratch.text_);
  if (weightSearch) {
    // An empty result means the weights cannot decide and the collator must; a result of false is
    // a real answer.
    if (const auto found = weightSearch->finds(text, comparison, scratch.weights_)) return *found;
  }
  // The memo is used only when the search asked for is the test's own, since its entries do not
  // say which comparison they answer.
  if (comparison == this->comparison) return scratch.remembered(text, [&] { return slowMatch(text, scratch); });
  return searchText(text, comparison, scratch);
}

// Searches by the locale's collator, or by plain bytes when no searcher can be had. The needle
// must not be empty; finds answers that case first.
bool TextTest::searchText(std::string_view text, Comparison comparison, Scratch& scratch) const {
  const icu::UnicodeString haystack =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // ICU's search refuses an empty text as well as an empty pattern.
  if (haystack.isEmpty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The searcher is built once per scratch, around the first haystack; later cells only swap the
  // text.
  if (!scratch.search_ && !scratch.searchFailed_) {
    // The searcher works with this collator without owning it, so the scratch keeps both.
    scratch.collator_ = collation.cloneCollator();
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(scratch.collator_.get());
    if (rules) {
      const icu::UnicodeString pattern =
          icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())));
      scratch.search_ = std::make_unique<icu::StringSearch>(pattern, haystack, rules, nullptr, status);
      if (U_FAILURE(status)) scratch.search_.reset();
    }
    // Remembers the failure, so that later cells go straight to the byte search instead of cloning
    // a collator each time.
    scratch.searchFailed_ = !scratch.search_;
  } else if (scratch.search_) {
    scratch.search_->setText(haystack, status);
  }
  if (!scratch.search_ || U_FAILURE(status)) {
    // No collator for the locale: the texts compare by bytes, and so they search.
    const size_t at = comparison == Comparison::endsWith ? text.rfind(needle) : text.find(needle);
    if (at == std::string_view::npos) return false;
    if (comparison == Comparison::startsWith) return at == 0;
    // Ending needs the last place, hence rfind above. For "abab" and "ab", find would give 0 and 0
    // + 2 is not 4, while rfind gives 2 and 2 + 2 is 4.
    if (comparison == Comparison::endsWith) return at + needle.size() == text.size();
    return true;
  }
  icu::StringSearch& search = *scratch.search_;
  status = U_ZERO_ERROR;
  if (comparison == Comparison::endsWith) {
    const int32_t at = search.last(status);
    // The matched length can differ from the needle's, as an accented letter may be one unit or
    // two, so the end is taken from the match. Both sides count UTF-16 units.
    return U_SUCCESS(status) && at != USEARCH_DONE && at + search.getMatchedLength() == haystack.length();
  }
  const int32_t at = search.first(status);
  if (U_FAILURE(status) || at == USEARCH_DONE) return false;
  // The first match is the earliest, so a text that starts with the needle reports 0.
  return comparison != Comparison::startsWith || at == 0;
}

// --- Making a test

std::optional<std::pair<double, double>> operandRange(const std::string& operand, const ColumnData& data,
                                                      DateOrder order) {
  switch (data.info.type) {
    case ColumnType::number: {
      const CellClass c(operand);
      if (!c.number) return std::nullopt;
      return std::pair{c.key, c.key};
    }
    case ColumnType::date: {
      // The column's own order wins, so that the operand is read the same way round as the
      // column's dates.
      const auto key = dateKey(operand, data.order.value_or(order));
      if (!key) return std::nullopt;
      // A day without a time stands for every second of it.
      return std::pair{key->first, key->second ? key->first : key->first + 235959};
    }
    case ColumnType::boolean: {
      const CellClass c(operand);
      // Tests whether a boolean was read, not its value: false is a valid operand with key 0.
      if (!c.boolean) return std::nullopt;
      const double k = *c.boolean ? 1.0 : 0.0;
      return std::pair{k, k};
    }
    case ColumnType::text:
    case ColumnType::empty: break;
  }
  return std::nullopt;
}

// Falls back to the text test whenever the keys cannot answer: for a values filter, a column
// without keys, a search, or an operand that does not read as the column's type.
Test makeTest(const Filter& filter, const ColumnData& data, DateOrder dayMonth, const TextCollation& collation) {
  using Kind = KeyPredicate::Kind;
  auto textTest = [&] { return Test{TextTest(filter, collation)}; };
  const ColumnType type = data.info.type;
  const auto* condition = std::get_if<Filter::Condition>(&filter.mode);
  if (!condition) return textTest();
  const Comparison comparison = condition->comparison;
  if (type == ColumnType::empty) {
    // Every cell of such a column is blank, so one answer serves all rows. It is the answer
    // TextTest::matches gives for a blank cell.
    const bool passes = comparison == Comparison::isEmpty || comparison == Comparison::notEqual;
    return Test{predicate(passes ? Kind::always : Kind::never)};
  }
  if (!usesKeys(type)) return textTest();
  switch (comparison) {
    case Comparison::contains:
    case Comparison::startsWith:
    case Comparison::endsWith: return textTest();
    case Comparison::isEmpty: return Test{predicate(Kind::blank)};
    case Comparison::isNotEmpty: return Test{predicate(Kind::notBlank)};
    case Comparison::between: {
      const auto first = operandRange(condition->value, data, dayMonth);
      const auto last = operandRange(condition->second.value_or(std::string()), data, dayMonth);
      // One unreadable bound sends the whole test to text; a key bound and a text bound are not
      // mixed.
      if (!first || !last) return textTest();
      // Runs from the start of the first operand to the end of the last, so a closing date without
      // a time includes its whole day. Bounds in reverse order keep nothing.
      return Test{predicate(Kind::within, first->first, last->second)};
    }
    default: break;
  }
  const auto range = operandRange(condition->value, data, dayMonth);
  if (!range) return textTest();
  // For numbers and booleans both ends are equal. For a day with key d they are d and d + 235959:
  // less tests x < d and greater tests x > d + 235959, so neither keeps a time within that day,
  // while atMost and atLeast do.
  const auto [low, high] = *range;
  switch (comparison) {
    case Comparison::equal: return Test{predicate(Kind::within, low, high)};
    // Blank cells have NaN keys and pass here, as they do in the text test.
    case Comparison::notEqual: return Test{predicate(Kind::outside, low, high)};
    case Comparison::less: return Test{predicate(Kind::below, low, high)};
    case Comparison::lessOrEqual: return Test{predicate(Kind::atMost, low, high)};
    case Comparison::greater: return Test{predicate(Kind::above, low, high)};
    // Only greaterOrEqual is left; the other comparisons have returned above.
    default: return Test{predicate(Kind::atLeast, low, high)};
  }
}

// --- One chunk

bool keepIfMatches(int64_t row, const uint8_t* bytes, int64_t count, bool edited, const TextTest& test,
                   const CSVTable& table, TextTest::Scratch& scratch, std::vector<uint32_t>& kept) {
  if (test.matches(bytes, count, table, edited, scratch)) kept.push_back(static_cast<uint32_t>(row));
  return true;
}

std::vector<uint32_t> filterChunk(Chunk range, const std::vector<uint32_t>* rows, const Test& test,
                                  const ColumnData& data, const CSVTable& table, const Edits& edits,
                                  std::optional<int64_t> baseColumn, const std::optional<Axis>& sources) {
  std::vector<uint32_t> kept;
  // An empty or reversed range must stop here, because the sizes below are cast to unsigned and a
  // negative one would become huge.
  if (range.upper <= range.lower) return kept;
  // This path reads neither the table nor the edits, so the keys must already reflect the edited
  // cells.
  if (const KeyPredicate* keyed = test.keyed()) {
    keepKeyed(range, rows, data.keys, *keyed, kept);
    return kept;
  }
  const TextTest& text = *test.text();
  // Lives as long as the chunk, so the memo and the searcher serve all its cells and no other
  // thread touches them.
  TextTest::Scratch scratch;
  auto visit = [&](int64_t row, const uint8_t* bytes, int64_t count, bool edited) {
    return keepIfMatches(row, bytes, count, edited, text, table, scratch, kept);
  };
  if (rows) {
    // A view into `rows`, not a copy, so the list must stay unchanged during the walk.
    const std::span<const uint32_t> listed(rows->data() + range.lower, static_cast<size_t>(range.upper - range.lower));
    detail::walkRows(table, edits, baseColumn, sources, listed, visit);
  } else {
    detail::walkCells(table, edits, baseColumn, sources, range, visit);
  }
  return kept;
}

}  // namespace tsr::ViewEngine
