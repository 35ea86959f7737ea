#include "core/csv/utf16_transcoder.h"

#include <algorithm>
#include <cstring>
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

std::vector<uint8_t> Dialect::Encoding::transcodeUTF16(std::span<const uint8_t> bytes,
                                                       int64_t from, int64_t to, bool bigEndian) {
  const uint8_t* p = bytes.data();
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(((to - from) / 2 * 3) / 2 + 4));
  auto unitAt = [&](int64_t i) -> uint32_t {
    return bigEndian ? (uint32_t{p[i]} << 8 | p[i + 1]) : (uint32_t{p[i + 1]} << 8 | p[i]);
  };
  // Four units are ASCII when their high bytes and bit 7 of their low bytes are clear.
  const uint64_t nonASCII = bigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
  const int low = bigEndian ? 1 : 0;
  constexpr int64_t kBlockUnits = 4096;

  size_t written = 0;
  int64_t i = from;
  while (to - i >= 2) {
    // Room for a block at three bytes a unit, plus a pair that crosses its end.
    const int64_t blockEnd = std::min(to, i + 2 * kBlockUnits);
    out.resize(written + static_cast<size_t>((blockEnd - i) / 2 * 3 + 8));
    uint8_t* o = out.data() + written;
    while (blockEnd - i >= 2) {
      if (blockEnd - i >= 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & nonASCII) == 0) {
          o[0] = p[i + low];
          o[1] = p[i + 2 + low];
          o[2] = p[i + 4 + low];
          o[3] = p[i + 6 + low];
          o += 4;
          i += 8;
          continue;
        }
      }
      uint32_t c = unitAt(i);
      i += 2;
      if (c >= 0xD800 && c <= 0xDBFF && to - i >= 2) {
        uint32_t next = unitAt(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          c = (c * 1024 + next) - 0x35FDC00;
          i += 2;
        }
      }
      if (c < 0x80) {
        *o++ = static_cast<uint8_t>(c);
      } else if (c < 0x800) {
        *o++ = static_cast<uint8_t>(0xC0 | (c >> 6));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        *o++ = static_cast<uint8_t>(0xE0 | (c >> 12));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
      } else {
        *o++ = static_cast<uint8_t>(0xF0 | (c >> 18));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
    }
    written = static_cast<size_t>(o - out.data());
  }
  out.resize(written);
  if (i < to) out.insert(out.end(), {0xEF, 0xBF, 0xBD});  // a final odd byte
  return out;
}

UTF16Transcoder::Head UTF16Transcoder::head(const uint8_t* bytes, int64_t count, bool bigEndian) {
  int64_t end = count;
  if (count >= kHeadUnitOffset + 3) {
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
