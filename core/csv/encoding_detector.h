#pragma once

// A file's encoding from its first bytes: a byte-order mark decides it;
// without one, well-formed UTF-8 in the first 65,536 bytes means UTF-8 and
// anything else windows-1252. Nothing past those bytes is read.

#include <cstdint>

#include "core/csv/dialect.h"

namespace tsr {

struct DetectedEncoding {
  Dialect::Encoding encoding = Dialect::Encoding::utf8;
  bool hasBOM = false;
  // Where the content starts in the file's own bytes: after a UTF-8 mark, else
  // 0 (a UTF-16 file's text is transcoded from after its mark).
  int64_t contentStart = 0;

  bool operator==(const DetectedEncoding&) const = default;
};

class EncodingDetector {
 public:
  // The encoding of a whole file of `count` bytes.
  static DetectedEncoding detect(const uint8_t* bytes, int64_t count);

  // Well-formed UTF-8 in the first 65,536 bytes (a sequence cut by that limit
  // passes in a longer file when its bytes so far are continuations).
  static bool looksLikeUTF8(const uint8_t* bytes, int64_t count);
};

}  // namespace tsr
