/*
 * Guesses how each number column of a table is shown, from the words of its name and the tally of
 * its cells, and maps the kinds to and from their raw text. The detection splits names into
 * lower-case words and looks for a code column, gives each number column a first kind, then turns
 * some into prices. The order matters: the first kinds depend on whether the table has a code
 * column anywhere, and the price step needs the first kinds of the other columns.
 */
#include "core/view/number_kinds.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include "core/foundation/character_counter.h"
#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<NumberKind, 5> kKinds{{
    {NumberKind::money, "money"},
    {NumberKind::price, "price"},
    {NumberKind::count, "count"},
    {NumberKind::scientific, "scientific"},
    {NumberKind::asWritten, "as_written"},
}};
// A kind added to kAllNumberKinds but not to this table stops the build here.
static_assert(casesOf(kKinds) == kAllNumberKinds);

using WordSet = std::unordered_set<std::string>;

// Words match whole, so "account" and "discount" are no counts, and neither is the singular
// "share".
const WordSet& countWords() {
  static const WordSet words = {"quantity", "quantities", "qty", "shares",
                                "units",    "count",      "counts"};
  return words;
}

const WordSet& priceWords() {
  static const WordSet words = {"price", "prices", "rate", "rates", "fx"};
  return words;
}

const WordSet& amountWords() {
  static const WordSet words = {"amount",   "amounts", "commission", "commissions", "fee",
                                "fees",     "total",   "totals",     "balance",     "balances",
                                "cost",     "costs",   "net",        "gross",       "cash",
                                "proceeds", "tax",     "taxes"};
  return words;
}

bool anyIn(const std::vector<std::string>& words, const WordSet& set) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return set.count(word) > 0; });
}

bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isNumber(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// Nine tenths of the values must be codes, in whole-number arithmetic: 18 of 20 pass (180 >= 180),
// 17 do not (170 < 180). The codes > 0 test keeps out an empty column, where 0 >= 0 would hold.
bool isCodeColumn(const NumberKinds::Column& column) {
  const TypeTally& t = column.tally;
  return !column.isNumber && t.codes > 0 && t.codes * 10 >= t.values * 9;
}

}  // namespace

std::string_view rawValue(NumberKind kind) { return rawValueIn(kKinds, kind); }

std::optional<NumberKind> numberKindFromRawValue(std::string_view raw) {
  return valueIn(kKinds, raw);
}

namespace NumberKinds {

namespace {

// The split over a name's characters, given by their first code points;
// word(first, last) gives the lower-case text of characters [first, last).
template <typename Word>
std::vector<std::string> splitWords(const std::vector<UChar32>& leads, Word word) {
  std::vector<std::string> result;
  // The current word as character indices: [first, last).
  size_t first = 0;
  size_t last = 0;
  auto endWord = [&] {
    if (first < last) result.push_back(word(first, last));
  };
  for (size_t i = 0; i < leads.size(); ++i) {
    const UChar32 c = leads[i];
    if (!isLetter(c) && !isNumber(c)) {
      endWord();
      // The word is left empty just past the separator, so a run of separators adds no empty
      // words.
      first = last = i + 1;
      continue;
    }
    if (first < last) {
      const UChar32 prev = leads[last - 1];
      const bool caseBreak = u_isULowercase(prev) && u_isUUppercase(c);
      const bool digitBreak = isNumber(prev) != isNumber(c);
      if (caseBreak || digitBreak) {
        endWord();
        first = i;
      } else if (u_isULowercase(c) && u_isUUppercase(prev) && last - first >= 2 &&
                 u_isUUppercase(leads[last - 2])) {
        // The capital before a lower-case run opens the next word.
        --last;
        // For FXRate at the "a", last has dropped from 3 to 2: [0, 2) ends as "fx" and the next
        // word opens at the R. Asking for two capitals keeps Rate whole.
        endWord();
        first = last;
      }
    } else {
      first = i;
    }
    last = i + 1;
  }
  endWord();
  return result;
}

}  // namespace

std::vector<std::string> words(std::string_view name) {
  // Each ASCII byte is a character of its own (CR LF, one character, is no
  // letter either way), and lower-cases alone: a wide file's thousands of
  // names need no break iterator.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const std::vector<UChar32> leads(name.begin(), name.end());
    return splitWords(leads, [&](size_t first, size_t last) {
      std::string word(name.substr(first, last - first));
      for (char& c : word) c = static_cast<char>(u_tolower(c));
      return word;
    });
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  const std::vector<int32_t> bounds = characterBoundaries(text);
  std::vector<UChar32> leads;
  leads.reserve(bounds.size());
  // The last bound is the end of the text, not a character; it is what keeps bounds[last] valid
  // for the final word.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) leads.push_back(text.char32At(bounds[i]));
  return splitWords(leads, [&](size_t first, size_t last) {
    icu::UnicodeString word(text, bounds[first], bounds[last] - bounds[first]);
    word.toLower(icu::Locale::getRoot());
    std::string utf8;
    word.toUTF8String(utf8);
    return utf8;
  });
}

// Both forms are needed: words() splits "PValue" and "p-value" into p and value but leaves
// "pvalue" whole.
bool isPValueName(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "pvalue") return true;
    if (words[i] == "p" && i + 1 < words.size() && words[i + 1] == "value") return true;
  }
  return false;
}

// The first rule that fits wins, so an amount word makes money even of a column written in
// exponents. The exponent rule needs more than half: of 10 values, 6 pass (10 < 12) and 5 do not
// (10 < 10).
NumberKind kind(const std::vector<std::string>& words, const TypeTally& tally, bool codeColumn) {
  if (anyIn(words, amountWords())) return NumberKind::money;
  if (isPValueName(words)) return NumberKind::scientific;
  if (tally.values < 2 * tally.exponents) return NumberKind::scientific;
  if (tally.fractions >= 1 && tally.shortFractions == 0) return NumberKind::scientific;
  if (tally.symbols >= 1) return NumberKind::money;
  if (tally.fractions >= 1 && codeColumn) return NumberKind::money;
  return NumberKind::asWritten;
}

std::vector<std::optional<NumberKind>> detect(const std::vector<Column>& columns) {
  std::vector<std::vector<std::string>> names(columns.size());
  bool codeColumn = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].isNumber) names[i] = words(columns[i].name);
    if (isCodeColumn(columns[i])) codeColumn = true;
  }

  std::vector<std::optional<NumberKind>> kinds(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].isNumber) continue;
    // Count words win over amount words: "Total qty" is a count.
    kinds[i] = anyIn(names[i], countWords()) ? NumberKind::count
                                             : kind(names[i], columns[i].tally, codeColumn);
  }

  // A price word makes a column a price only beside a money column.
  std::vector<std::optional<NumberKind>> result = kinds;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!kinds[i] || *kinds[i] == NumberKind::count || *kinds[i] == NumberKind::price) continue;
    if (!anyIn(names[i], priceWords())) continue;
    for (size_t j = 0; j < columns.size(); ++j) {
      // Reads the first kinds, not result: two price-named money columns each still see the other
      // as money, so both become prices whatever their order. With j != i, a lone money column
      // named "Price" stays money.
      if (j != i && kinds[j] == NumberKind::money) {
        result[i] = NumberKind::price;
        break;
      }
    }
  }
  return result;
}

}  // namespace NumberKinds

}  // namespace tsr
