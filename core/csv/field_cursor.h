#pragma once

// The one splitting rule of every field reader: a field that starts with the
// quote runs to its closing quote (a doubled quote inside stays content, a
// quote that never closes runs to the record end), and every field ends at
// the next delimiter after that. Readers that want one cell stop the cursor
// at its field, so nothing after it is scanned.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/csv/dialect.h"

namespace tsr {

// Walks the fields of one record [from, to) of a text (without its line
// ending), first to last. An empty record has one empty field.
class FieldCursor {
 public:
  FieldCursor(const uint8_t* text, int64_t from, int64_t to, uint8_t delimiter, uint8_t quote)
      : text_(text), at_(from), to_(to), delimiter_(delimiter), quote_(quote) {}

  // The next field's span; false once the last field has been given.
  bool next(FieldSpan& span) {
    if (done_) return false;
    span.start = at_;
    span.closeQuote = -1;
    int64_t searchFrom = at_;
    if (at_ < to_ && text_[at_] == quote_) {
      span.closeQuote = to_;
      for (int64_t q = at_ + 1; q < to_;) {
        const void* hit = std::memchr(text_ + q, quote_, static_cast<size_t>(to_ - q));
        if (!hit) break;
        q = static_cast<const uint8_t*>(hit) - text_;
        if (q + 1 < to_ && text_[q + 1] == quote_) {
          q += 2;
          continue;
        }
        span.closeQuote = q;
        break;
      }
      searchFrom = span.closeQuote + 1;
    }
    span.end = delimiterFrom(searchFrom);
    done_ = span.end >= to_;
    at_ = span.end + 1;
    return true;
  }

  // Field `column` from here (0 is the next one); false when the record ends
  // before it or the column is negative.
  bool seek(int64_t column, FieldSpan& span) {
    if (column < 0) return false;
    for (int64_t k = 0; k < column; ++k) {
      if (!next(span)) return false;
    }
    return next(span);
  }

  // Every field of the record [from, to).
  static std::vector<FieldSpan> spans(std::span<const uint8_t> text, int64_t from, int64_t to,
                                      uint8_t delimiter, uint8_t quote);

 private:
  int64_t delimiterFrom(int64_t at) const {
    if (at >= to_) return to_;
    const void* hit = std::memchr(text_ + at, delimiter_, static_cast<size_t>(to_ - at));
    return hit ? static_cast<const uint8_t*>(hit) - text_ : to_;
  }

  const uint8_t* text_;
  int64_t at_;
  int64_t to_;
  uint8_t delimiter_;
  uint8_t quote_;
  bool done_ = false;
};

}  // namespace tsr
