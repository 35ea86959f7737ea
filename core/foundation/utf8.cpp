/*
 * Checks and repairs UTF-8 by letting the lead byte alone decide a sequence's length and the range
 * of its second byte. Validation and repair share one path: skipASCII jumps over plain bytes, then
 * wellFormedUTF8Length judges one sequence. Where that gives 0, validation stops, while repair
 * writes one U+FFFD and moves on by maximalUTF8Subpart, which is at least 1, so its loop always
 * advances.
 */
#include "core/foundation/utf8.h"

#include <cstring>

namespace tsr {

namespace {

// The sequence a lead byte starts: its length and the range of its second
// byte (later bytes are always 80..BF). Length 0 for a byte that leads nothing.
struct Lead {
  int length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
};

Lead leadOf(uint8_t b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  // The narrowed ranges replace decoding: E0 80 80 would be overlong, so E0 needs A0 or above; ED
  // stops at 9F, just before the surrogates; F4 stops at 8F, the end of U+10FFFF.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  for (int64_t i = skipASCII(bytes, 0, count); i < count; i = skipASCII(bytes, i, count)) {
    const int length = wellFormedUTF8Length(bytes, i, count);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

int64_t skipASCII(const uint8_t* bytes, int64_t from, int64_t to) {
  // The top bit of each byte: a word with none set is all ASCII, in either byte order.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  int64_t i = from;
  // Four words at a time through long ASCII runs, then word by word.
  for (; i + 32 <= to; i += 32) {
    uint64_t w[4];
    std::memcpy(w, bytes + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
  }
  for (; i + 8 <= to; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if ((w & kHigh) != 0) break;
  }
  while (i < to && bytes[i] < 0x80) ++i;
  return i;
}

int utf8SequenceLength(uint8_t lead) { return leadOf(lead).length; }

int wellFormedUTF8Length(const uint8_t* bytes, int64_t at, int64_t to) {
  Lead lead = leadOf(bytes[at]);
  // The length is tested before any later byte is read, so a cut sequence never causes a read past
  // the end.
  if (lead.length == 0 || to - at < lead.length) return 0;
  if (lead.length == 1) return 1;
  if (bytes[at + 1] < lead.low || bytes[at + 1] > lead.high) return 0;
  for (int k = 2; k < lead.length; ++k) {
    if (!isUTF8Continuation(bytes[at + k])) return 0;
  }
  return lead.length;
}

int maximalUTF8Subpart(const uint8_t* bytes, int64_t at, int64_t to) {
  Lead lead = leadOf(bytes[at]);
  if (lead.length < 2) return 1;
  int k = 1;
  // E2 82 41 gives 2, so the 41 survives; ED A0 80 gives 1, and the two bytes after ED are then
  // replaced one by one.
  if (at + 1 < to && bytes[at + 1] >= lead.low && bytes[at + 1] <= lead.high) {
    k = 2;
    while (k < lead.length && at + k < to && isUTF8Continuation(bytes[at + k])) ++k;
  }
  return k;
}

std::string repairedUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int64_t i = 0; i < count;) {
    const int64_t ascii = skipASCII(bytes, i, count);
    out.append(text.substr(static_cast<size_t>(i), static_cast<size_t>(ascii - i)));
    i = ascii;
    if (i == count) break;
    if (const int length = wellFormedUTF8Length(bytes, i, count)) {
      out.append(text.substr(static_cast<size_t>(i), static_cast<size_t>(length)));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximalUTF8Subpart(bytes, i, count);
    }
  }
  return out;
}

}  // namespace tsr
