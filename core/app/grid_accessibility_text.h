#pragma once

// The spoken texts of the table grid, for accessibility. Pure functions,
// usable from any thread; numbers are plain decimal digits, names unchanged.

#include <unicode/locid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/sort_icon.h"

namespace tsr {

struct GridAccessibilityText {
  // "<name>, row <row + 1>".
  static std::string cellLabel(std::string_view columnName, int64_t row);
  // The text; edited: "<text>, edited", or "edited" for an empty text.
  static std::string cellValue(std::string_view text, bool edited);
  // "<name>, column <column + 1>".
  static std::string headerLabel(std::string_view columnName, int64_t column);
  // "sorted ascending", "sorted descending"; nothing when not sorted.
  static std::optional<std::string> headerValue(SortIconState sort);
  // "Sort <name>".
  static std::string sortButtonLabel(std::string_view columnName);
  // "<file name>, " and the status line's row count in the document's locale.
  static std::string tableLabel(std::string_view fileName, int64_t rows,
                                const icu::Locale& locale);
};

}  // namespace tsr
