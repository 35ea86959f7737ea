/*
 * Classifies one cell by its bytes. The byte constructor trims spaces and tabs, then picks a path
 * from the first byte: currency, number (which falls through to dates), sign or word. A path fills
 * the fields of the CellClass it is handed, and a cell that no path recognises stays text: not
 * blank, with no kind set. An infinity or missing marker gets its width from applyWidthRule, which
 * must run after classification. The rest turns a date text into a sortable key and finds a
 * locale's day/month order, kept in a map under a mutex.
 */
#include "core/csv/cell_class.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/dtptngen.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>

namespace tsr {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every entry is exactly representable, so m × 10^s with m below 2^53 is
// correctly rounded by one multiplication or division.
constexpr std::array<double, 23> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Far beyond any finite double either way, yet safe from overflow in int64.
constexpr int64_t kExponentCap = 1'000'000'000'000;

// The unsigned cast turns bytes below '0' into huge values, so one comparison checks both ends of
// the range.
bool isDigit(uint8_t b) { return static_cast<unsigned>(b - '0') < 10u; }
int digit(uint8_t b) { return b - '0'; }

// Matches the UTF-8 bytes of "∞". It reads three bytes unchecked, so callers test the length
// first.
bool isInfinitySign(const uint8_t* b) { return b[0] == 0xE2 && b[1] == 0x88 && b[2] == 0x9E; }

// Drops leading and trailing spaces and tabs.
std::pair<const uint8_t*, int64_t> trimmed(const uint8_t* bytes, int64_t count) {
  auto isSpace = [](uint8_t b) { return b == 0x20 || b == 0x09; };
  int64_t from = 0;
  int64_t to = count;
  while (from < to && isSpace(bytes[from])) ++from;
  while (to > from && isSpace(bytes[to - 1])) --to;
  return {bytes + from, to - from};
}

// Three bytes packed first byte highest.
uint32_t packCode(const uint8_t* b) { return uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2]; }

// The list is built on the first call, which C++ makes thread-safe for a local static, and is
// read-only afterwards. It has to stay sorted because isISOCode searches it by halving. If ICU
// cannot open its list, the result is empty and no cell counts as a code.
const std::vector<uint32_t>& isoCurrencyCodes() {
  static const std::vector<uint32_t> codes = [] {
    std::vector<uint32_t> out;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* list = ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &status);
    if (U_FAILURE(status)) return out;
    int32_t length = 0;
    while (const char* code = uenum_next(list, &length, &status)) {
      // packCode reads exactly three bytes, so other lengths are kept out.
      if (length == 3) out.push_back(packCode(reinterpret_cast<const uint8_t*>(code)));
    }
    uenum_close(list);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return codes;
}

bool isISOCode(const uint8_t* b) {
  const auto& codes = isoCurrencyCodes();
  return std::binary_search(codes.begin(), codes.end(), packCode(b));
}

// A word of up to five bytes with its length, as one integer.
constexpr uint64_t packWord(std::string_view word) {
  // The length sits above the characters: "no" packs to 0x026E6F. Five characters and the length
  // take 48 bits, so nothing is shifted out. Being constexpr, the result can serve as a case label
  // in wordPath, which must pack its bytes the same way.
  uint64_t packed = word.size();
  for (char ch : word) packed = packed << 8 | static_cast<uint8_t>(ch);
  return packed;
}

// What parseNumber reads from a text. The digit count leaves out leading zeros, and the widths are
// in characters as written: "-1,234.50" has 6 digits, 2 decimals, integer width 6 (sign and comma
// included) and fraction width 2 (without the point).
struct Number {
  double value = 0;
  int64_t decimals = 0;
  int64_t digits = 0;
  bool fraction = false;
  bool exponent = false;
  int64_t integerWidth = 0;
  int64_t fractionWidth = 0;
};

// The conversion beyond the exact fast path, as strtod would give it: the
// digits, point and exponent without sign and commas. from_chars reports
// both overflow and underflow as out of range, where strtod gives infinity
// or zero; the decimal order of the first significant digit tells them apart.
double convertSlowly(const uint8_t* p, int64_t n, bool grouped, int64_t order) {
  std::string copy;
  const char* first = reinterpret_cast<const char*>(p);
  const char* last = first + n;
  // from_chars does not accept commas, so a grouped number is copied without them. Ungrouped text
  // is converted in place, with no allocation.
  if (grouped) {
    copy.reserve(n);
    for (const char* c = first; c != last; ++c)
      if (*c != ',') copy.push_back(*c);
    first = copy.data();
    last = first + copy.size();
  }
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // "1e400" has order 400 and becomes infinity, which parseNumber then rejects; "1e-400" has order
  // -400 and becomes zero, which stays a number.
  if (ec == std::errc::result_out_of_range) return order >= 0 ? kInfinity : 0.0;
  if (ec != std::errc() || end != last) return kInfinity;  // cannot happen on checked input
  return value;
}

// Accepts an optional minus, an integer part with or without comma groups, an optional fraction
// and an optional exponent, and must consume all n bytes. A leading plus, a bare point such as
// ".5" and inner spaces give nothing.
std::optional<Number> parseNumber(const uint8_t* p, int64_t n) {
  int64_t i = 0;
  const bool negative = n > 0 && p[0] == '-';
  if (negative) ++i;
  if (i >= n || !isDigit(p[i])) return std::nullopt;

  uint64_t mantissa = 0;
  int64_t significant = 0;
  int64_t leadingFractionZeros = 0;
  auto take = [&](uint8_t b) {
    // Leading zeros carry no value and are not counted as significant, whether before or after the
    // point.
    if (significant == 0 && b == '0') return;
    // Nineteen decimal digits fit in 64 bits. Later digits are still counted but not stored, which
    // does no harm because the mantissa is used with at most 15 significant digits.
    if (significant < 19) mantissa = mantissa * 10 + digit(b);
    ++significant;
  };

  const int64_t integerStart = i;
  while (i < n && isDigit(p[i])) take(p[i++]);
  const int64_t firstRun = i - integerStart;
  const bool leadingZero = p[integerStart] == '0';
  // "007" is not a number, while "0" and "0.5" are.
  if (leadingZero && firstRun > 1) return std::nullopt;
  bool grouped = false;
  if (i < n && p[i] == ',') {
    // The first group has one to three digits and no leading zero, so "1234,567" and "0,123" are
    // refused.
    if (firstRun > 3 || leadingZero) return std::nullopt;
    grouped = true;
    while (i < n && p[i] == ',') {
      ++i;
      int64_t group = 0;
      // Reading up to four digits exposes a group that is too long: "1,2345" counts 4 and fails
      // the test for 3.
      while (i < n && group < 4 && isDigit(p[i])) {
        take(p[i++]);
        ++group;
      }
      if (group != 3) return std::nullopt;
    }
  }
  const int64_t integerEnd = i;
  const int64_t integerSignificant = significant;

  Number number;
  int64_t fractionDigits = 0;
  if (i < n && p[i] == '.') {
    const int64_t fractionStart = ++i;
    while (i < n && isDigit(p[i])) {
      // Zeros between the point and the first significant digit are needed later for the decimal
      // order: "0.001" has two, giving order 0 - 2 - 1 = -3.
      if (significant == 0 && p[i] == '0') ++leadingFractionZeros;
      take(p[i++]);
    }
    fractionDigits = i - fractionStart;
    if (fractionDigits == 0) return std::nullopt;
    number.fraction = true;
  }
  int64_t exponent = 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    if (grouped) return std::nullopt;
    ++i;
    bool negativeExponent = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negativeExponent = p[i++] == '-';
    const int64_t exponentStart = i;
    while (i < n && isDigit(p[i])) {
      // Digits past the cap are consumed but no longer accumulated, so a very long exponent cannot
      // overflow and still ends up as infinity or zero.
      if (exponent < kExponentCap) exponent = exponent * 10 + digit(p[i]);
      ++i;
    }
    if (i == exponentStart) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
    number.exponent = true;
  }
  if (i != n) return std::nullopt;
  // A number written without a point may have at most 15 significant digits, trailing zeros
  // included. Longer digit runs stay text, since a double cannot tell all 16-digit integers apart.
  if (!number.fraction && significant > 15) return std::nullopt;

  // The mantissa holds the digits without the point, so the fraction length is taken off the
  // exponent: "12.5e3" is 125 with scale 3 - 1 = 2, giving 12500.
  const int64_t scale = exponent - fractionDigits;
  double value = 0;
  if (significant == 0) {
    value = 0;
  } else if (significant <= 15 && scale >= -22 && scale <= 22) {
    value = scale >= 0 ? static_cast<double>(mantissa) * kPowersOfTen[scale]
                       : static_cast<double>(mantissa) / kPowersOfTen[-scale];
  } else {
    const int64_t order = integerSignificant > 0 ? integerSignificant - 1 + exponent
                                                 : exponent - leadingFractionZeros - 1;
    value = convertSlowly(p + integerStart, n - integerStart, grouped, order);
  }
  if (!std::isfinite(value)) return std::nullopt;
  // Skipping zero keeps "-0" from becoming a negative zero.
  if (negative && value != 0) value = -value;

  number.value = value;
  // Decimal places of the value, not of the text: "1.25e1" has 2 - 1 = 1, "1e-3" has 3, and
  // "1.5e3" is held at 0.
  number.decimals = std::max<int64_t>(0, fractionDigits - exponent);
  number.digits = significant;
  number.integerWidth = integerEnd;
  // An exponent counts as part of the fraction width: "1.5e3" gives 5 - 1 - 1 = 3.
  number.fractionWidth = n - integerEnd - (number.fraction ? 1 : 0);
  return number;
}

// Leaves currency and percent alone. Callers set those and then adjust the sign and widths for the
// extra characters.
void setNumber(CellClass& c, const Number& number) {
  c.number = true;
  c.key = number.value;
  c.decimals = number.decimals;
  c.digits = number.digits;
  c.exponent = number.exponent;
  c.fraction = number.fraction;
  c.integerWidth = number.integerWidth;
  c.fractionWidth = number.fractionWidth;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isValidDay(int day, int month, int year) {
  // The month is checked first because it indexes kDays below.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
  return day <= last;
}

double dateKeyOf(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                 int64_t second) {
  // Writes the fields side by side in decimal, so keys sort in time order: 2024-03-05 14:07:09
  // becomes 20240305140709. With a four-digit year that is at most 14 digits, which a double holds
  // exactly.
  return static_cast<double>(year * 10'000'000'000 + month * 100'000'000 + day * 1'000'000 +
                             hour * 10'000 + minute * 100 + second);
}

int twoDigits(const uint8_t* b) { return digit(b[0]) * 10 + digit(b[1]); }

// Looks at the first ten bytes alone; parseDate judges whatever follows them.
bool yearFirstShape(const uint8_t* b, int64_t n) {
  if (n < 10 || b[4] != '-' || b[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(b[i])) return false;
  return true;
}

// The year-first date, or the day/month form; anything else leaves the cell text.
void parseDate(CellClass& c, const uint8_t* b, int64_t n) {
  if (yearFirstShape(b, n)) {
    const int year = twoDigits(b) * 100 + twoDigits(b + 2);
    const int month = twoDigits(b + 5);
    const int day = twoDigits(b + 8);
    // A year-first text with an impossible day, such as 2023-02-29, stays text and is not tried as
    // day/month.
    if (!isValidDay(day, month, year)) return;
    int hour = 0, minute = 0, second = 0;
    if (n > 10) {
      // The length test comes before the reads of bytes 11 to 15.
      const bool clock = (b[10] == 'T' || b[10] == ' ') && n >= 16 && isDigit(b[11]) &&
                         isDigit(b[12]) && b[13] == ':' && isDigit(b[14]) && isDigit(b[15]);
      if (!clock) return;
      hour = twoDigits(b + 11);
      minute = twoDigits(b + 14);
      if (hour > 23 || minute > 59) return;
      // Just two clock lengths pass: 16 for hh:mm and 19 for hh:mm:ss. Fractions of a second or a
      // zone suffix leave the cell text. dateKey relies on this when it takes a length above 10 as
      // a time of day.
      if (n != 16) {
        if (n != 19 || b[16] != ':' || !isDigit(b[17]) || !isDigit(b[18])) return;
        second = twoDigits(b + 17);
        if (second > 59) return;
      }
    }
    c.date = true;
    c.dateKey = dateKeyOf(year, month, day, hour, minute, second);
    return;
  }

  int64_t i = 0;
  // Takes one or two digits. A third digit is then met where the separator should be, and the date
  // fails there.
  auto smallNumber = [&](int& out) {
    if (i >= n || !isDigit(b[i])) return false;
    out = digit(b[i++]);
    if (i < n && isDigit(b[i])) out = out * 10 + digit(b[i++]);
    return true;
  };
  int first = 0, second = 0;
  if (!smallNumber(first) || i >= n) return;
  const uint8_t separator = b[i++];
  if (separator != '-' && separator != '.' && separator != '/') return;
  // Both separators must be the same, so "1/2-2024" is refused.
  if (!smallNumber(second) || i >= n || b[i++] != separator) return;
  if (n - i != 4) return;
  for (int64_t k = i; k < n; ++k)
    if (!isDigit(b[k])) return;
  const int year = twoDigits(b + i) * 100 + twoDigits(b + i + 2);
  // Both readings are kept, as the column's order is not known here. "03/04/2024" fits as 3 April
  // (20240403000000) and as 4 March (20240304000000), while "25/12/2024" fits day first alone. A
  // reading that does not fit keeps its NaN key.
  c.dayMonthFits = isValidDay(first, second, year);
  c.monthDayFits = isValidDay(second, first, year);
  if (!c.dayMonthFits && !c.monthDayFits) return;
  c.dayMonthForm = true;
  if (c.dayMonthFits) c.dayMonthKey = dateKeyOf(year, second, first, 0, 0, 0);
  if (c.monthDayFits) c.monthDayKey = dateKeyOf(year, first, second, 0, 0, 0);
}

void wordPath(CellClass& c, const uint8_t* b, int64_t n) {
  // The en dash and em dash of Windows-1252. The UTF-8 forms are handled in signPath.
  if (n == 1 && (b[0] == 0x96 || b[0] == 0x97)) {
    c.missing = true;
    return;
  }
  if (n < 2 || n > 5) return;
  auto isCapital = [](uint8_t x) { return x >= 'A' && x <= 'Z'; };
  // Codes must be written in capitals: "USD" is looked up, "usd" is not. The words below ignore
  // case.
  if (n == 3 && isCapital(b[0]) && isCapital(b[1]) && isCapital(b[2])) c.isoCode = isISOCode(b);
  uint64_t packed = static_cast<uint64_t>(n);
  // Lowers ASCII capitals while packing, so "N/A" and "n/a" meet the same label.
  for (int64_t i = 0; i < n; ++i) packed = packed << 8 | (isCapital(b[i]) ? b[i] + 32 : b[i]);
  switch (packed) {
    case packWord("na"):
    case packWord("n/a"):
    case packWord("nan"):
    case packWord("#n/a"):
    case packWord("none"):
    case packWord("null"):
      c.missing = true;
      break;
    case packWord("no"):
    case packWord("false"):
      c.boolean = false;
      break;
    case packWord("yes"):
    case packWord("true"):
      c.boolean = true;
      break;
    default:
      break;
  }
}

// Answers whether a symbol was found; when one is, the cell is settled.
bool currencyPath(CellClass& c, const uint8_t* b, int64_t n, bool windows1252) {
  const bool negative = b[0] == '-';
  int64_t i = negative ? 1 : 0;
  CurrencySymbol symbol;
  int64_t length = 1;
  if (i < n && b[i] == '$') {
    symbol = CurrencySymbol::dollar;
  } else if (windows1252) {
    // Windows-1252 has the euro at 0x80 and the pound at 0xA3, one byte each.
    if (i < n && b[i] == 0x80) symbol = CurrencySymbol::euro;
    else if (i < n && b[i] == 0xA3) symbol = CurrencySymbol::pound;
    else return false;
  } else if (n - i >= 3 && b[i] == 0xE2 && b[i + 1] == 0x82 && b[i + 2] == 0xAC) {
    symbol = CurrencySymbol::euro;
    length = 3;
  } else if (n - i >= 2 && b[i] == 0xC2 && b[i + 1] == 0xA3) {
    symbol = CurrencySymbol::pound;
    length = 2;
  } else {
    return false;
  }
  i += length;
  // A lone symbol, or a second minus as in "-$-5", is settled as plain text, so no other path gets
  // to read it.
  if (i == n || (negative && b[i] == '-')) return true;
  const auto number = parseNumber(b + i, n - i);
  if (!number) return true;
  setNumber(c, *number);
  // The minus before the symbol was skipped, so parseNumber saw a positive number. In "$-5"
  // parseNumber reads the sign itself.
  if (negative && c.key != 0) c.key = -c.key;
  c.currency = symbol;
  // The symbol counts as one character whatever its byte length: "-€12" is 2 + 1 + 1 = 4 wide.
  c.integerWidth = number->integerWidth + 1 + (negative ? 1 : 0);
  return true;
}

void numberPath(CellClass& c, const uint8_t* b, int64_t n, bool windows1252) {
  const bool percent = b[n - 1] == '%';
  if (const auto number = parseNumber(b, percent ? n - 1 : n)) {
    setNumber(c, *number);
    // The key stays as written, not divided by 100: "12.5%" has key 12.5. The sign widens the last
    // part shown, so its fraction width is 2, while "12%" has integer width 3.
    c.percent = percent;
    if (percent && c.fractionWidth >= 1) ++c.fractionWidth;
    else if (percent) ++c.integerWidth;
    return;
  }
  if (percent) return;
  // Dates have no sign, so a text with a leading minus is left with the negative infinity and the
  // dash markers below.
  if (b[0] != '-') {
    parseDate(c, b, n);
    return;
  }
  if (!windows1252 && n == 4 && isInfinitySign(b + 1)) {
    c.number = true;
    c.key = -kInfinity;
  } else if (n == 1 || (n == 2 && b[1] == '-')) {
    c.missing = true;
  }
}

void signPath(CellClass& c, const uint8_t* b, int64_t n) {
  if ((n == 3 && isInfinitySign(b)) || (n == 4 && b[0] == '+' && isInfinitySign(b + 1))) {
    c.number = true;
    c.key = kInfinity;
    return;
  }
  // The UTF-8 en dash and em dash, used as missing markers.
  if (n == 3 && b[0] == 0xE2 && b[1] == 0x80 && (b[2] == 0x93 || b[2] == 0x94)) {
    c.missing = true;
    return;
  }
  // Known words start with neither of these bytes. A plus before anything but "∞" therefore stays
  // text, "+5" included.
  if (b[0] != 0xE2 && b[0] != '+') wordPath(c, b, n);
}

}  // namespace

std::optional<CurrencySymbol> currencySymbolFromRawValue(uint8_t raw) {
  if (raw > 3) return std::nullopt;
  return static_cast<CurrencySymbol>(raw);
}

CellClass::CellClass(const uint8_t* bytes, int64_t count, bool windows1252) {
  const auto [b, n] = trimmed(bytes, count);
  // A cell of nothing but spaces and tabs stays blank like an empty one, and the reads of b[0]
  // below need at least one byte.
  if (n == 0) return;
  blank = false;
  const uint8_t first = b[0];
  if (first == '-') {
    // A digit after the minus goes straight to the number path. Otherwise a currency symbol is
    // looked for first, and "-", "--" and "-∞" come back to numberPath.
    if (n == 1 || isDigit(b[1]) || !currencyPath(*this, b, n, windows1252)) numberPath(*this, b, n, windows1252);
  } else if (first == '$') {
    currencyPath(*this, b, n, windows1252);
  } else if (windows1252) {
    if (first == 0x80 || first == 0xA3) currencyPath(*this, b, n, windows1252);
    else if (isDigit(first)) numberPath(*this, b, n, windows1252);
    else wordPath(*this, b, n);
  } else if (first == 0xC2 || first == 0xE2) {
    // These bytes start the UTF-8 pound and euro signs but also many other characters, so a failed
    // symbol match goes on to the remaining paths.
    if (!currencyPath(*this, b, n, windows1252)) {
      if (first == 0xE2) signPath(*this, b, n);
      else wordPath(*this, b, n);
    }
  } else if (isDigit(first)) {
    numberPath(*this, b, n, windows1252);
  } else {
    signPath(*this, b, n);
  }
}

CellClass::CellClass(std::string_view text)
    : CellClass(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), false) {
  applyWidthRule(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), false);
}

int64_t CellClass::textWidth(const uint8_t* bytes, int64_t count, bool windows1252) {
  const auto [b, n] = trimmed(bytes, count);
  if (windows1252) return n;
  int64_t width = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, one per character: "+∞" is four bytes
  // and 2 wide.
  for (int64_t i = 0; i < n; ++i) width += (b[i] & 0xC0) != 0x80;
  return width;
}

void CellClass::applyWidthRule(const uint8_t* bytes, int64_t count, bool windows1252) {
  // parseNumber rejects infinite values, so an infinite key comes from an infinity sign. A NaN key
  // fails the test and leaves the width as it was.
  if (missing || std::isinf(key)) integerWidth = textWidth(bytes, count, windows1252);
}

std::optional<std::pair<double, bool>> dateKey(std::string_view text, DateOrder order) {
  const CellClass cell(text);
  if (cell.date) {
    const int64_t length =
        trimmed(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size())).second;
    return std::pair{cell.dateKey, length > 10};
  }
  if (cell.dayMonthForm) {
    const double key = order == DateOrder::dayMonth ? cell.dayMonthKey : cell.monthDayKey;
    // The form matched but not in this order: "25/12/2024" under monthDay has no month 25.
    if (std::isnan(key)) return std::nullopt;
    return std::pair{key, false};
  }
  return std::nullopt;
}

namespace {

DateOrder patternOrder(const icu::Locale& locale) {
  // Stands in when ICU fails or returns an empty pattern, which makes the answer monthDay.
  icu::UnicodeString pattern("M/d/y");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_SUCCESS(status) && generator) {
    icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString("dMy"), status);
    if (U_SUCCESS(status) && !best.isEmpty()) pattern = best;
  }
  // Letters inside quotes are literal text, not fields.
  int32_t firstDay = -1, firstMonth = -1;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t ch = pattern.charAt(i);
    // A doubled quote flips the state twice and so leaves it unchanged.
    if (ch == u'\'') quoted = !quoted;
    else if (quoted) continue;
    else if (ch == u'd' && firstDay < 0) firstDay = i;
    else if (ch == u'M' && firstMonth < 0) firstMonth = i;
  }
  // "dd/MM/y" has d at 0 and M at 3, so the day comes first; "y-MM-dd" gives monthDay.
  if (firstDay >= 0 && firstMonth >= 0 && firstDay < firstMonth) return DateOrder::dayMonth;
  return DateOrder::monthDay;
}

}  // namespace

DateOrder dateOrder(const icu::Locale& locale) {
  // A pattern generator takes about a millisecond to make, and every new
  // document asks (a restored tab list makes fifty at once): one answer per
  // locale, kept for the process.
  static std::mutex lock;
  static std::map<std::string, DateOrder> known;
  const std::string name = locale.getName();
  {
    // The lock is released before the slow pattern lookup, so other locales need not wait. Two
    // threads may then work out the same locale; emplace keeps the first entry, and both answers
    // agree.
    std::lock_guard guard(lock);
    if (auto it = known.find(name); it != known.end()) return it->second;
  }
  const DateOrder order = patternOrder(locale);
  std::lock_guard guard(lock);
  known.emplace(name, order);
  return order;
}

}  // namespace tsr
