/*
 * Collects a record's field spans by running the cursor to its end, so even an empty record yields
 * one span.
 */
#include "core/csv/field_cursor.h"

namespace tsr {

std::vector<FieldSpan> FieldCursor::spans(std::span<const uint8_t> text, int64_t from, int64_t to,
                                          uint8_t delimiter, uint8_t quote) {
  std::vector<FieldSpan> all;
  FieldCursor cursor(text.data(), from, to, delimiter, quote);
  for (FieldSpan span; cursor.next(span);) all.push_back(span);
  return all;
}

}  // namespace tsr
