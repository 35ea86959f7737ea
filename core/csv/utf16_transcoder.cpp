/*
 * Both methods pick a byte offset to cut at, look at the unit just before it, and move the cut one
 * unit on when that unit is a high surrogate; Dialect::Encoding then transcodes the range. head()
 * makes one cut, while all() goes on to the end of the input and polls the caller's cancel token
 * before each step.
 */
#include "core/csv/utf16_transcoder.h"

#include <algorithm>
#include <span>

#include "core/csv/dialect.h"
#include "core/foundation/cancel_token.h"

namespace tsr {

namespace {

constexpr int64_t kHeadUnitOffset = 0x40000;  // 2-byte mark + 256 KiB of UTF-16 ends here
constexpr int64_t kTranscodeStep = 0x400000;

uint32_t unitAt(const uint8_t* bytes, int64_t at, bool bigEndian) {
  return bigEndian ? (uint32_t{bytes[at]} << 8 | bytes[at + 1])
                   : (uint32_t{bytes[at + 1]} << 8 | bytes[at]);
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

UTF16Transcoder::Head UTF16Transcoder::head(const uint8_t* bytes, int64_t count, bool bigEndian) {
  int64_t end = count;
  if (count >= kHeadUnitOffset + 3) {
    // The unit read here is the head's last, at bytes 0x40000 and 0x40001, so the head ends at
    // 0x40002, or at 0x40004 after a high surrogate.
    end = isHighSurrogate(unitAt(bytes, kHeadUnitOffset, bigEndian)) ? kHeadUnitOffset + 4
                                                                       : kHeadUnitOffset + 2;
    end = std::min(end, count);
  }
  std::span<const uint8_t> all(bytes, static_cast<size_t>(count));
  return Head{Dialect::Encoding::transcodeUTF16(all, 2, end, bigEndian), end < count};
}

std::optional<std::vector<uint8_t>> UTF16Transcoder::all(const uint8_t* bytes, int64_t count,
                                                         bool bigEndian) {
  std::span<const uint8_t> whole(bytes, static_cast<size_t>(count));
  std::vector<uint8_t> out;
  // ASCII needs count / 2 bytes; the extra eighth leaves room for some longer characters before
  // the vector must grow.
  out.reserve(static_cast<size_t>(count / 2 + count / 8));
  const CancelToken cancel = currentCancel();
  for (int64_t at = 2; at < count;) {
    if (cancel.isCancelled()) return std::nullopt;
    int64_t stepEnd = at + kTranscodeStep;
    if (stepEnd <= count && isHighSurrogate(unitAt(bytes, stepEnd - 2, bigEndian))) stepEnd += 2;
    stepEnd = std::min(stepEnd, count);
    std::vector<uint8_t> step = Dialect::Encoding::transcodeUTF16(whole, at, stepEnd, bigEndian);
    out.insert(out.end(), step.begin(), step.end());
    at = stepEnd;
  }
  return out;
}

}  // namespace tsr
