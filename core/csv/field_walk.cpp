/*
 * Gets at the fields of a table's data rows, copying bytes into scratch only where quotes have to
 * be taken out. FieldWalk::cell goes through span, which keeps one record split at a time and
 * carries on from its cursor when a later column is asked.
 */
#include "core/csv/field_walk.h"

#include <cstring>

namespace tsr {

FieldBytes fieldContent(const uint8_t* text, const FieldSpan& span, uint8_t quote,
                        std::vector<uint8_t>& scratch) {
  if (span.closeQuote < 0) return {text + span.start, span.end - span.start};
  const int64_t inside = span.closeQuote - span.start - 1;
  // For "ab" at start 0, closeQuote is 3, inside 2 and end 4: nothing follows the closing quote,
  // so the two bytes can be used in place.
  if (span.end <= span.closeQuote + 1 &&
      (inside <= 0 || !std::memchr(text + span.start + 1, quote, static_cast<size_t>(inside)))) {
    return {text + span.start + 1, inside};
  }
  scratch.clear();
  span.appendBytes(std::span<const uint8_t>(text, static_cast<size_t>(span.end)), quote, scratch);
  // Never null: null means a missing field.
  return {scratch.empty() ? text + span.start : scratch.data(), static_cast<int64_t>(scratch.size())};
}

const FieldSpan* FieldWalk::span(int64_t row, int64_t column) {
  if (row < 0 || row >= rows_ || column < 0) return nullptr;
  if (row != splitRow_) {
    const auto [from, to] = table_.recordRange(first_ + row);
    split_.emplace(text_, from, to, table_.dialect().delimiter, table_.dialect().quote);
    spans_.clear();
    splitRow_ = row;
  }
  // Size is tested before next, so no field leaves the cursor without being kept.
  for (FieldSpan next; static_cast<int64_t>(spans_.size()) <= column && split_->next(next);) spans_.push_back(next);
  return column < static_cast<int64_t>(spans_.size()) ? &spans_[static_cast<size_t>(column)] : nullptr;
}

std::string FieldWalk::cell(int64_t row, int64_t column) {
  const FieldSpan* found = span(row, column);
  if (!found) return {};
  return found->text(table_.source()->text(), table_.dialect().quote, table_.dialect().encoding.textForm());
}

}  // namespace tsr
