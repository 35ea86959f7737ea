#pragma once

// The displayed text of a number cell in its column's kind, and the shared
// cache of number formatters behind it. Any thread.

#include <string>
#include <string_view>

#include <unicode/locid.h>

#include "core/view/number_kinds.h"

namespace tsr {

namespace NumberDisplay {

// The cell's text for a money, price or count column: its absolute value in
// the locale's digits and grouping with the kind's fraction digits, after
// the locale's minus sign (when negative) and the cell's currency symbol.
// Scientific and as-written cells, non-numbers, percentages and infinities
// keep their text; so does a money or price amount below 10^-20.
std::string text(std::string_view cell, NumberKind kind, const icu::Locale& locale);

}  // namespace NumberDisplay

// One decimal formatter per locale and digit pair, made on first use and
// kept for the life of the process: grouping on, rounding half up (ties away
// from zero). A formatter is immutable and thread-safe once made, so the one
// lock guards the table alone, not the formatting.
class Formats {
 public:
  // The value with minDigits to maxDigits fraction digits; the shortest text
  // that reads back as the value when the formatter gives none.
  static std::string text(double value, int minDigits, int maxDigits, const icu::Locale& locale);
  // The minus sign of the locale's decimal format.
  static std::string minusSign(const icu::Locale& locale);
};

}  // namespace tsr
