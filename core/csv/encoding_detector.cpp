/*
 * Picks an encoding by testing for byte-order marks first and then checking a bounded prefix for
 * UTF-8. An empty or pure ASCII file comes out as UTF-8, and windows-1252 is the fallback that
 * accepts any bytes.
 */
#include "core/csv/encoding_detector.h"

#include <algorithm>

#include "core/foundation/utf8.h"

namespace tsr {

namespace {

constexpr int64_t kUTF8CheckLimit = 65536;

}  // namespace

DetectedEncoding EncodingDetector::detect(const uint8_t* bytes, int64_t count) {
  if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return {Dialect::Encoding::utf8, true, 3};
  }
  if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return {Dialect::Encoding::utf16BE, true, 0};
  }
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return {Dialect::Encoding::utf16LE, true, 0};
  }
  const bool utf8 = count == 0 || looksLikeUTF8(bytes, count);
  return {utf8 ? Dialect::Encoding::utf8 : Dialect::Encoding::windows1252, false, 0};
}

bool EncodingDetector::looksLikeUTF8(const uint8_t* bytes, int64_t count) {
  const int64_t limit = std::min(count, kUTF8CheckLimit);
  int64_t i = 0;
  while (i < limit) {
    i = skipASCII(bytes, i, limit);
    if (i >= limit) break;
    if (int n = wellFormedUTF8Length(bytes, i, limit)) {
      i += n;
      continue;
    }
    // A sequence cut by the limit of a longer file is judged by what is seen.
    const int length = utf8SequenceLength(bytes[i]);
    // Only a cut made by the limit is excused. In a longer file, E2 82 at offset 65,534 would need
    // a third byte at 65,536 and passes; the same ending in a file of exactly 65,536 bytes fails.
    if (count <= kUTF8CheckLimit || length < 2 || i + length <= limit) return false;
    for (int64_t k = i + 1; k < limit; ++k) {
      if ((bytes[k] & 0xC0) != 0x80) return false;
    }
    return true;
  }
  return true;
}

}  // namespace tsr
