#pragma once

// What one cell's bytes hold, read straight from the file without making a
// text of them: blank, a number (with its value, decimals and widths), a
// missing-value marker, a yes/no word, an ISO currency code or a date (with
// the keys of its readings). Stateless; safe on any number of threads.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <unicode/locid.h>

#include "core/csv/column_type.h"

namespace tsr {

enum class CurrencySymbol : uint8_t { none = 0, dollar = 1, pound = 2, euro = 3 };

// No case for 4 or more.
std::optional<CurrencySymbol> currencySymbolFromRawValue(uint8_t raw);

// The day/month order of a locale, from its format for the template "dMy":
// dayMonth when "d" comes before "M", else monthDay ("M/d/y" without one).
DateOrder dateOrder(const icu::Locale& locale);

struct CellClass {
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  bool blank = true;
  bool number = false;
  bool percent = false;
  bool missing = false;
  double key = kNaN;
  int64_t decimals = 0;
  bool date = false;
  bool dayMonthForm = false;
  bool dayMonthFits = false;
  bool monthDayFits = false;
  double dateKey = kNaN;
  double dayMonthKey = kNaN;
  double monthDayKey = kNaN;
  std::optional<bool> boolean;
  bool exponent = false;
  bool fraction = false;
  int64_t digits = 0;
  CurrencySymbol currency = CurrencySymbol::none;
  bool isoCode = false;
  int64_t integerWidth = 0;
  int64_t fractionWidth = 0;

  // A blank cell.
  CellClass() = default;
  // Classifies count bytes, in Windows-1252 when windows1252, else UTF-8.
  // Allocates nothing except when a grouped number needs the slow conversion.
  CellClass(const uint8_t* bytes, int64_t count, bool windows1252);
  // Classifies a text through its UTF-8 bytes, then applies the width rule.
  explicit CellClass(std::string_view text);

  // Width of the text without surrounding spaces and tabs: bytes in
  // Windows-1252, Unicode scalars in UTF-8.
  static int64_t textWidth(const uint8_t* bytes, int64_t count, bool windows1252);

  // A missing marker or an infinity shows as its text, so its integer width
  // is the text's width.
  void applyWidthRule(const uint8_t* bytes, int64_t count, bool windows1252);
};

// The key of a text read as a date under order, and whether it carries a time
// of day; nothing when it is no date or that reading does not fit. (A free
// function: the name is taken by the field.)
std::optional<std::pair<double, bool>> dateKey(std::string_view text, DateOrder order);

}  // namespace tsr
