/*
 * Gives query text its comparable form and converts between its bytes and UTF-16 offsets.
 * Lowercasing and canonical forms take a short path for ASCII and otherwise go through ICU and end
 * in NFC. Length and offset walk the UTF-8 directly by the same counting rule, so an offset from
 * one can be used with the other.
 */
#include "core/query/query_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/foundation/utf8.h"

namespace tsr {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as ASCII.
bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// If ICU reports a failure, the text is returned as it came in, without normalization, rather than
// lost.
std::string nfcUTF8(icu::UnicodeString unicode) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(unicode, status);
    if (U_SUCCESS(status)) unicode = std::move(normal);
  }
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string queryLowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  // Normalizing comes after lowercasing, so the bytes handed back are in NFC whatever sequence the
  // case mapping produced.
  icu::UnicodeString unicode = fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  return nfcUTF8(std::move(unicode));
}

std::string queryCanonical(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  return nfcUTF8(fromUTF8(text));
}

int64_t queryLength(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  int64_t units = 0;
  // The loop header counts one unit per sequence and a four-byte one adds a second: "a" followed
  // by U+1F600 is 5 bytes and 3 units.
  for (int64_t at = 0; at < count; ++units) {
    const int length = wellFormedUTF8Length(bytes, at, count);
    if (length == 0) {
      at += maximalUTF8Subpart(bytes, at, count);
    } else {
      at += length;
      if (length == 4) ++units;
    }
  }
  return units;
}

int64_t queryByteOffset(std::string_view text, int64_t units) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  int64_t at = 0;
  for (int64_t unit = 0; at < count;) {
    const int length = wellFormedUTF8Length(bytes, at, count);
    const int width = length == 4 ? 2 : 1;
    // In that same text, offset 2 falls inside the pair: after "a" the test is 1 + 2 > 2, so the
    // result is byte 1. Offset 3 gives byte 5.
    if (unit + width > units) break;
    at += length == 0 ? maximalUTF8Subpart(bytes, at, count) : length;
    unit += width;
  }
  return at;
}

std::string_view queryTrimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto end = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    // U8_NEXT sets c negative for an ill-formed sequence, which has no property, so trimming stops
    // there and keeps the bytes.
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  // A view into the caller's bytes, valid as long as they are. Text made only of white space
  // leaves start equal to end, hence an empty view.
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace tsr
