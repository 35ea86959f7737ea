/*
 * Builds CSV tables from cell texts, draws random cells, and works out by a direct route which
 * rows a filter should keep. ReferenceFilter::passes compares typed columns by key ranges when the
 * operand can be read as the type, and otherwise hands the cell text to textPasses, which relies
 * on compare and search. These share one collator that ignores case but heeds accents, and
 * equality and search take a plain byte route when both texts are ASCII.
 */
#include "tests/support/view_fixtures.h"

#include <algorithm>
#include <cmath>

#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include "core/csv/cell_class.h"
#include "core/csv/dialect.h"
#include "core/drafts/csv_writer.h"
#include "tests/support/csv_fixtures.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr::testing {
namespace {

icu::UnicodeString utf16(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

bool isASCII(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::string folded(std::string text) {
  for (char& c : text) {
    // Only A to Z move, by the 32 between the cases (65 to 97); bytes of longer UTF-8 characters
    // are left alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool isBlank(const std::string& text) {
  // An empty text counts as blank too, since all_of holds for an empty range.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

CSVTable tableOfRows(const std::vector<std::vector<std::string>>& rows, bool windows1252) {
  std::string csv;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::string field = row[i];
      if (windows1252 && CSVWriter::encodableInWindows1252(field)) {
        std::vector<uint8_t> bytes;
        Dialect::Encoding::appendEncoded(field, TextForm::windows1252, std::nullopt, bytes);
        field.assign(bytes.begin(), bytes.end());
      }
      std::string quoted = "\"";
      // A quote inside a field is doubled, so a"b is stored as "a""b" and stays one field.
      for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      csv += (i ? "," : "") + quoted + "\"";
    }
    csv += '\n';
  }
  CSVTable table = tableOf(csv, 0, true);
  // The dialect is set outright, so the table does not depend on what was settled on while it was
  // built.
  Dialect& dialect = TableAccess::dialect(table);
  dialect.delimiter = ',';
  dialect.quote = '"';
  dialect.encoding = windows1252 ? Dialect::Encoding::windows1252 : Dialect::Encoding::utf8;
  return table;
}

std::string randomCell(std::mt19937_64& random, CellMix mix) {
  // Composed and decomposed spellings of the same word stand side by side, and one entry is not
  // valid UTF-8, so both normalization and decoding are put to work.
  static const std::vector<std::string> words = {
      "pear", "Pear", "PEAR", " pear", "pears", "apple", "Apple", "b", "B", "c", "D", "dog", "a", "A",
      "caf\xC3\xA9", "CAF\xC3\x89", "cafe\xCC\x81", "cafe", "\xC3\x89" "clair", "E\xCC\x81" "clair",
      "Z\xC3\xBCrich", "Zu\xCC\x88rich", "ZU\xCC\x88RICH", "Krak\xC3\xB3w", "Stra\xC3\x9F" "e", "strasse",
      "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
      "\xE6\x9D\xB1\xE4\xBA\xAC", "\xC3\xA5ngstr\xC3\xB6m", "\xC3\x85sa", "zebra", "ea", "Lea", "x\ty",
      "na\xC3\xAFve", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9", "\xE2\x82\xAC" "5"};
  static const std::vector<std::string> numbers = {"1",    "10",  "11", "12.5", "1,234", "-3", "0.25",
                                                   "1e3",  "100", "9",  "50000", "-0",   "3.50"};
  static const std::vector<std::string> dates = {"2024-03-05", "2024-03-05T10:00", "2024-03-01", "2024-03-06",
                                                 "2023-12-31", "2024-02-29", "2024-03-05 23:59"};
  static const std::vector<std::string> booleans = {"yes", "no", "YES", "true", "false", "No"};
  static const std::vector<std::string> blanks = {"", " ", "  ", "\t"};
  static const std::vector<std::string> misfits = {"n/a", "abc", "x12"};
  auto pick = [&](const std::vector<std::string>& list) { return list[random() % list.size()]; };
  // One roll settles the kind: 0 to 11 is blank and 12 to 17 a misfit. In the typed mixes 18 to 94
  // gives the mix's own kind and 95 to 99 a word; in the text mix words end at 84 and numbers
  // follow. A roll of 50 in a date mix thus gives a date.
  const uint64_t roll = random() % 100;
  if (roll < 12) return pick(blanks);
  if (roll < 18) return pick(misfits);
  switch (mix) {
    case CellMix::number: return roll < 95 ? pick(numbers) : pick(words);
    case CellMix::date: return roll < 95 ? pick(dates) : pick(words);
    case CellMix::boolean: return roll < 95 ? pick(booleans) : pick(words);
    case CellMix::text: break;
  }
  return roll < 85 ? pick(words) : pick(numbers);
}

const std::vector<std::string>& needles() {
  static const std::vector<std::string> list = {
      "pear", "EA", "\xC3\xA9", "\xC3\x89", "e\xCC\x81", "z\xC3\xBCr", "ZU\xCC\x88R", "caf", "CAF\xC3\x89",
      "cafe", "stra\xC3\x9F" "e", "ss", "", " ", "1", "12", "10", "2024-03-05", "yes", "abc", "\xE6\x9D\xB1",
      "\xCE\xB1", "b", "d", "\xC3\xA5", "\xE2\x82\xAC", "ch"};
  return list;
}

std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  // An e followed by U+0301 comes out as the single character U+00E9. Ill-formed bytes have
  // already become U+FFFD in utf16, so texts that differ only in such bytes can come out equal.
  normalizer->normalize(utf16(text), status).toUTF8String(out);
  return out;
}

ReferenceFilter::ReferenceFilter(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const bool posix = std::string(locale.getName()) == "en_US_POSIX";
  // ICU's POSIX collation orders ASCII by code, which would tell upper from lower case even at
  // secondary strength; the root collation does not.
  collator_.reset(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : locale, status));
  // At this strength pear equals PEAR, while cafe and café differ.
  collator_->setStrength(icu::Collator::SECONDARY);
  collator_->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
}

int ReferenceFilter::compare(const std::string& a, const std::string& b) const {
  UErrorCode status = U_ZERO_ERROR;
  return static_cast<int>(collator_->compare(utf16(a), utf16(b), status));
}

bool ReferenceFilter::search(Comparison comparison, const std::string& text, const std::string& needle) const {
  if (isASCII(text) && isASCII(needle)) {
    const std::string t = folded(text), n = folded(needle);
    // This must come before the endsWith test, where a longer needle would make the unsigned
    // difference wrap. For pears and ars the compare starts at 5 - 3 = 2.
    if (n.size() > t.size()) return false;
    if (comparison == Comparison::startsWith) return t.compare(0, n.size(), n) == 0;
    if (comparison == Comparison::endsWith) return t.compare(t.size() - n.size(), n.size(), n) == 0;
    return t.find(n) != std::string::npos;
  }
  // StringSearch rejects an empty pattern, so it is answered here, in line with the ASCII route,
  // where an empty needle is found in any text.
  if (needle.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  // The search works on a clone it does not own; declared before s, the clone is destroyed after
  // it.
  std::unique_ptr<icu::Collator> own(collator_->clone());
  const icu::UnicodeString haystack = utf16(text);
  icu::StringSearch s(utf16(needle), haystack, dynamic_cast<icu::RuleBasedCollator*>(own.get()), nullptr, status);
  if (U_FAILURE(status)) return false;
  if (comparison == Comparison::endsWith) {
    const int32_t at = s.last(status);
    // The last match must reach the end of the text, counted in UTF-16 units on both sides.
    return at != USEARCH_DONE && at + s.getMatchedLength() == haystack.length();
  }
  const int32_t at = s.first(status);
  return at != USEARCH_DONE && (comparison != Comparison::startsWith || at == 0);
}

bool ReferenceFilter::textPasses(const Filter::Condition& c, const std::string& text) const {
  // A blank cell passes only notEqual and isEmpty. Without the blank tests below, less would also
  // keep empty cells, since they sort before any word.
  const bool blank = isBlank(text);
  auto equal = [&] {
    if (isASCII(text) && isASCII(c.value)) return folded(text) == folded(c.value);
    return compare(text, c.value) == 0;
  };
  switch (c.comparison) {
    case Comparison::equal: return !blank && equal();
    case Comparison::notEqual: return blank || !equal();
    case Comparison::isEmpty: return blank;
    case Comparison::isNotEmpty: return !blank;
    case Comparison::contains:
    case Comparison::startsWith:
    case Comparison::endsWith: return !blank && search(c.comparison, text, c.value);
    case Comparison::less: return !blank && compare(text, c.value) < 0;
    case Comparison::lessOrEqual: return !blank && compare(text, c.value) <= 0;
    case Comparison::greater: return !blank && compare(text, c.value) > 0;
    case Comparison::greaterOrEqual: return !blank && compare(text, c.value) >= 0;
    case Comparison::between:
      return !blank && compare(text, c.value) >= 0 && compare(text, c.second.value_or("")) <= 0;
  }
  return false;
}

bool ReferenceFilter::passes(const Filter& filter, const std::string& text, const ColumnData& data, int64_t row,
                             DateOrder localeOrder) const {
  if (const auto* v = std::get_if<Filter::Values>(&filter.mode)) {
    for (const std::string& value : v->texts) {
      // Case counts here, unlike in the conditions: a decomposed café matches a composed one, but
      // Café does not.
      if (nfc(value) == nfc(text)) return true;
    }
    return false;
  }
  const auto& c = std::get<Filter::Condition>(filter.mode);
  const ColumnType type = data.info.type;
  // A column of type empty gives the answers textPasses gives for a blank cell.
  if (type == ColumnType::empty) return c.comparison == Comparison::isEmpty || c.comparison == Comparison::notEqual;
  const bool search = c.comparison == Comparison::contains || c.comparison == Comparison::startsWith ||
                      c.comparison == Comparison::endsWith;
  // The three searches look at the text whatever the type, so contains 12 finds 12.5 in a number
  // column.
  if (type == ColumnType::text || search) return textPasses(c, text);

  // A row beyond the stored keys is treated as blank.
  const double x = row < static_cast<int64_t>(data.keys.size()) ? data.keys[static_cast<size_t>(row)]
                                                                 : ColumnData::blankKey();
  const bool value = !std::isnan(x);
  const bool misfit = ColumnData::isMisfitKey(x);
  // A key that is not a value may be a blank or a misfit, and a misfit has text, so it is not
  // empty.
  if (c.comparison == Comparison::isEmpty) return !value && !misfit;
  if (c.comparison == Comparison::isNotEmpty) return value || misfit;
  // The operand as a range of keys of the type.
  auto read = [&](const std::string& operand) -> std::optional<std::pair<double, double>> {
    if (type == ColumnType::number) {
      const CellClass k(operand);
      if (k.number) return std::pair{k.key, k.key};
    } else if (type == ColumnType::boolean) {
      const CellClass k(operand);
      if (k.boolean) return std::pair{*k.boolean ? 1.0 : 0.0, *k.boolean ? 1.0 : 0.0};
    } else if (auto d = dateKey(operand, data.order.value_or(localeOrder))) {
      // A date without a time covers its whole day, with 235959 as the last second in hhmmss
      // digits. Equal to 2024-03-05 therefore also keeps 2024-03-05T10:00.
      return std::pair{d->first, d->second ? d->first : d->first + 235959};
    }
    return std::nullopt;
  };
  const auto low = read(c.value);
  // An operand that does not read as the type, such as abc for a number column, is compared as
  // text.
  if (!low) return textPasses(c, text);
  switch (c.comparison) {
    case Comparison::equal: return value && low->first <= x && x <= low->second;
    // Blanks and misfits count as not equal. They need their own test because a comparison with
    // NaN is false.
    case Comparison::notEqual: return !value || x < low->first || x > low->second;
    // less stops before the low end and greater starts after the high end, so neither keeps a time
    // within the operand's day, while the two forms with equality keep all of it.
    case Comparison::less: return value && x < low->first;
    case Comparison::lessOrEqual: return value && x <= low->second;
    case Comparison::greater: return value && x > low->second;
    case Comparison::greaterOrEqual: return value && x >= low->first;
    case Comparison::between: {
      const auto high = read(c.second.value_or(""));
      // One unreadable bound turns the whole between into a text comparison; the readable one is
      // not used alone.
      if (!high) return textPasses(c, text);
      return value && low->first <= x && x <= high->second;
    }
    default: return false;
  }
}

}  // namespace tsr::testing
