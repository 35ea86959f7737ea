/*
 * Composes the phrases a screen reader speaks for cells, headers, sort buttons and the whole
 * table. Row and column numbers come in counted from 0 and are spoken from 1, so row 0 becomes
 * "row 1".
 */
#include "core/app/grid_accessibility_text.h"

#include "core/document/status_line.h"

namespace tsr {

std::string GridAccessibilityText::cellLabel(std::string_view columnName, int64_t row) {
  return std::string(columnName) + ", row " + std::to_string(row + 1);
}

std::string GridAccessibilityText::cellValue(std::string_view text, bool edited) {
  if (!edited) return std::string(text);
  // Without this case an empty edited cell would be spoken with a leading comma.
  if (text.empty()) return "edited";
  return std::string(text) + ", edited";
}

std::string GridAccessibilityText::headerLabel(std::string_view columnName, int64_t column) {
  return std::string(columnName) + ", column " + std::to_string(column + 1);
}

std::optional<std::string> GridAccessibilityText::headerValue(SortIconState sort) {
  switch (sort) {
    case SortIconState::none:
      return std::nullopt;
    case SortIconState::ascending:
      return "sorted ascending";
    case SortIconState::descending:
      return "sorted descending";
  }
  // Reached only by a value outside the enumerators, which is then treated as unsorted.
  return std::nullopt;
}

std::string GridAccessibilityText::sortButtonLabel(std::string_view columnName) {
  return "Sort " + std::string(columnName);
}

std::string GridAccessibilityText::tableLabel(std::string_view fileName, int64_t rows,
                                              const icu::Locale& locale) {
  return std::string(fileName) + ", " + StatusLine::rowsText(rows, locale);
}

}  // namespace tsr
