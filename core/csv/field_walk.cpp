#include "core/csv/field_walk.h"

#include <cstring>

namespace tsr {

FieldBytes fieldContent(const uint8_t* text, const FieldSpan& span, uint8_t quote,
                        std::vector<uint8_t>& scratch) {
  if (span.closeQuote < 0) return {text + span.start, span.end - span.start};
  const int64_t inside = span.closeQuote - span.start - 1;
  if (span.end <= span.closeQuote + 1 &&
      (inside <= 0 || !std::memchr(text + span.start + 1, quote, static_cast<size_t>(inside)))) {
    return {text + span.start + 1, inside};
  }
  scratch.clear();
  span.appendBytes(std::span<const uint8_t>(text, static_cast<size_t>(span.end)), quote, scratch);
  // Never null: null means a missing field.
  return {scratch.empty() ? text + span.start : scratch.data(), static_cast<int64_t>(scratch.size())};
}

}  // namespace tsr
