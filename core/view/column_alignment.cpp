/*
 * Decides whether a column reads as numbers by keeping two counts. Each value is trimmed and
 * skipped if blank, and the rest are tested against a strict ASCII number pattern; the counts are
 * weighed only when the alignment is asked for. A whole column goes through the same tally as
 * values met one at a time, so both give the same answer.
 */
#include "core/view/column_alignment.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tsr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so looksNumeric rules out empty parts itself.
bool allDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

// Horizontal white space: the tab and the space separators (U+0020, U+00A0,
// U+2000...U+200A, U+3000, ...); line breaks stay.
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string_view trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t from = 0;
  while (from < length) {
    int32_t next = from;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes; these stop the trimming and stay as
    // content.
    if (c < 0 || !isHorizontalSpace(c)) break;
    from = next;
  }
  int32_t to = length;
  // A text of white space alone has left `from` at length, so this loop is skipped and the result
  // is empty.
  while (to > from) {
    int32_t previous = to;
    UChar32 c;
    U8_PREV(bytes, from, previous, c);
    if (c < 0 || !isHorizontalSpace(c)) break;
    to = previous;
  }
  return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

}  // namespace

bool ColumnAlignment::looksNumeric(std::string_view text) {
  // At most one sign is dropped: "+-5" keeps its "-" and fails the digit test.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty()) return false;
  if (whole.find(',') == std::string_view::npos) {
    if (!allDigits(whole)) return false;
  } else {
    size_t start = 0;
    for (bool first = true;; first = false) {
      const size_t comma = whole.find(',', start);
      // For the last group `comma` is npos, and substr cuts the huge count down to the rest.
      // "1,234" gives "1", then "234".
      const std::string_view group = whole.substr(start, comma - start);
      const bool sized = first ? (!group.empty() && group.size() <= 3) : group.size() == 3;
      if (!sized || !allDigits(group)) return false;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = text.substr(point + 1);
  return !fraction.empty() && allDigits(fraction);
}

void AlignmentTally::add(std::string_view value) {
  const std::string_view text = trimmed(value);
  if (text.empty()) return;
  ++nonBlank_;
  if (ColumnAlignment::looksNumeric(text)) ++numeric_;
}

// Nine numeric of ten give 90 >= 90, trailing; eight of nine give 80 >= 81, leading. Without the
// nonBlank_ test a blank column would pass as 0 >= 0.
ColumnAlignment AlignmentTally::alignment() const {
  // In whole numbers, so that exactly 90 % is trailing.
  if (nonBlank_ > 0 && numeric_ * 10 >= nonBlank_ * 9) return ColumnAlignment::trailing;
  return ColumnAlignment::leading;
}

ColumnAlignment ColumnAlignment::guess(const std::vector<std::string>& values) {
  AlignmentTally tally;
  for (const std::string& value : values) tally.add(value);
  return tally.alignment();
}

}  // namespace tsr
