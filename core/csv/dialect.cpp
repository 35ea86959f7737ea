/*
 * Converts text between a file's bytes and UTF-8, and cuts records into decoded fields. On
 * reading, UTF-16 is first transcoded to UTF-8 so that scanners see single-byte delimiters; the
 * other encodings keep their own bytes, and TextForm records how to decode them. On writing,
 * values are appended in the text's form, and whole UTF-8 runs can be turned into UTF-16 or
 * windows-1252. Reading for display replaces or reinterprets malformed bytes, whereas the writing
 * side decodes laxly, so that a lone surrogate passes through unchanged. FieldCursor finds the
 * field boundaries and FieldSpan removes the quoting before decoding.
 */
#include "core/csv/dialect.h"
#include "core/foundation/utf8.h"

#include <algorithm>
#include <cstring>

#include "core/csv/field_cursor.h"

namespace tsr {

namespace {

// Works for strings and byte vectors alike through value_type. Surrogates are not rejected: they
// take the three-byte branch. For example, 0x20AC becomes E2 82 AC.
template <typename Out>
void appendUTF8(Out& out, uint32_t c) {
  using T = typename Out::value_type;
  if (c < 0x80) {
    out.push_back(static_cast<T>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<T>(0xC0 | (c >> 6)));
    out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<T>(0xE0 | (c >> 12)));
    out.push_back(static_cast<T>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<T>(0xF0 | (c >> 18)));
    out.push_back(static_cast<T>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<T>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
  }
}

// Outside 0x80..0x9F a windows-1252 byte equals its code point; inside, the table decides, so 0x80
// gives 0x20AC.
uint32_t windows1252CodePoint(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F) return Dialect::Encoding::windows1252Table[b - 0x80];
  return b;
}

template <typename Out>
void appendWindows1252Bytes(const uint8_t* bytes, int64_t from, int64_t to, Out& out) {
  for (int64_t i = from; i < to; ++i) appendUTF8(out, windows1252CodePoint(bytes[i]));
}

// The byte of a code point in windows-1252, or '?' when it has none.
uint8_t windows1252Byte(uint32_t c) {
  // Code points 0x80..0x9F must go through the map: U+0081 has an entry and keeps its value, but
  // U+0080 has none and becomes '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  const auto& reverse = Dialect::Encoding::windows1252Reverse();
  auto it = reverse.find(c);
  return it == reverse.end() ? uint8_t{0x3F} : it->second;
}

// Lax UTF-8 decoding of the writer's own output: overlong forms and
// surrogates pass; anything else is U+FFFD for one byte.
template <typename Fn>
void forEachLaxScalar(const uint8_t* bytes, int64_t count, Fn&& fn) {
  int64_t i = 0;
  while (i < count) {
    uint8_t b = bytes[i];
    // The bound is tested before the byte is read, so a sequence cut off at the end fails here and
    // falls to the last branch. A trailing E2 82 thus yields two U+FFFD.
    auto cont = [&](int64_t k) { return i + k < count && isUTF8Continuation(bytes[i + k]); };
    if (b < 0x80) {
      fn(uint32_t{b});
      i += 1;
    } else if (b >= 0xC0 && b <= 0xDF && cont(1)) {
      fn((uint32_t{b} & 0x1F) << 6 | (bytes[i + 1] & 0x3F));
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
      fn((uint32_t{b} & 0x0F) << 12 | uint32_t(bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F));
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF7 && cont(1) && cont(2) && cont(3)) {
      fn((uint32_t{b} & 0x07) << 18 | uint32_t(bytes[i + 1] & 0x3F) << 12 |
         uint32_t(bytes[i + 2] & 0x3F) << 6 | (bytes[i + 3] & 0x3F));
      i += 4;
    } else {
      fn(uint32_t{0xFFFD});
      i += 1;
    }
  }
}

// The first offset in [from, to) where no well-formed sequence starts, or to.
int64_t wellFormedPrefixEnd(const uint8_t* bytes, int64_t from, int64_t to) {
  int64_t i = from;
  while (i < to) {
    i = skipASCII(bytes, i, to);
    if (i >= to) break;
    int n = wellFormedUTF8Length(bytes, i, to);
    if (n == 0) return i;
    i += n;
  }
  return to;
}

const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// Well-formed UTF-8 in [from, to) as it is, made straight from the bytes
// when the whole range is; each other byte goes to onBad(out, at), which
// appends its replacement and returns the bytes it consumed.
template <typename OnBad>
std::string decodeWellFormed(const uint8_t* p, int64_t from, int64_t to, OnBad&& onBad) {
  int64_t bad = wellFormedPrefixEnd(p, from, to);
  // Fully well-formed text, the usual case, costs one scan and one copy.
  if (bad == to) return std::string(chars(p + from), static_cast<size_t>(to - from));
  std::string out;
  out.reserve(static_cast<size_t>(to - from + 8));
  out.append(chars(p + from), static_cast<size_t>(bad - from));
  for (int64_t i = bad; i < to;) {
    if (int n = wellFormedUTF8Length(p, i, to)) {
      out.append(chars(p + i), static_cast<size_t>(n));
      i += n;
    } else {
      // onBad must return at least 1, or this loop would not advance.
      i += onBad(out, i);
    }
  }
  return out;
}

}  // namespace

// --- TextForm

std::string TextForm::decode(std::span<const uint8_t> bytes, int64_t from, int64_t to) const {
  const uint8_t* p = bytes.data();
  switch (value_) {
    case utf8: return Dialect::Encoding::decodeUTF8(bytes, from, to);
    case windows1252: {
      std::string out;
      // An estimate, not a bound: bytes such as 0x80 need three bytes in UTF-8, and the string
      // then grows.
      out.reserve(static_cast<size_t>(2 * (to - from)));
      appendWindows1252Bytes(p, from, to, out);
      return out;
    }
    case transcodedUTF16:
      // A lone surrogate kept by transcodeUTF16 is not well-formed UTF-8, so it shows as U+FFFD
      // here, while the buffer itself still holds the original unit.
      return decodeWellFormed(p, from, to, [&](std::string& out, int64_t i) {
        out += "\xEF\xBF\xBD";
        return maximalUTF8Subpart(p, i, to);
      });
  }
  return {};
}

// --- Dialect::Encoding

std::optional<Dialect::Encoding> Dialect::Encoding::fromRawValue(std::string_view raw) {
  // Matching against rawValue keeps the names in one place, but a new encoding must also be added
  // to this list.
  for (Value v : {utf8, utf16LE, utf16BE, windows1252}) {
    if (Encoding(v).rawValue() == raw) return Encoding(v);
  }
  return std::nullopt;
}

std::string_view Dialect::Encoding::rawValue() const {
  switch (value_) {
    case utf8: return "utf8";
    case utf16LE: return "utf16LE";
    case utf16BE: return "utf16BE";
    case windows1252: return "windows1252";
  }
  return "utf8";
}

// Both byte orders share one form because transcoding has already removed the difference.
TextForm Dialect::Encoding::textForm() const {
  switch (value_) {
    case utf8: return TextForm::utf8;
    case utf16LE:
    case utf16BE: return TextForm::transcodedUTF16;
    case windows1252: return TextForm::windows1252;
  }
  return TextForm::utf8;
}

const std::unordered_map<uint32_t, uint8_t>& Dialect::Encoding::windows1252Reverse() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const std::unordered_map<uint32_t, uint8_t> reverse = [] {
    std::unordered_map<uint32_t, uint8_t> map;
    for (size_t i = 0; i < windows1252Table.size(); ++i) {
      map.emplace(windows1252Table[i], static_cast<uint8_t>(0x80 + i));
    }
    return map;
  }();
  return reverse;
}

std::string Dialect::Encoding::decodeUTF8(std::span<const uint8_t> bytes, int64_t from,
                                          int64_t to) {
  const uint8_t* p = bytes.data();
  // Only one byte is consumed per failure, so the byte after it gets a fresh chance to start a
  // sequence. A stray 0x93 becomes U+201C.
  return decodeWellFormed(p, from, to, [&](std::string& out, int64_t i) {
    appendUTF8(out, windows1252CodePoint(p[i]));
    return 1;
  });
}

void Dialect::Encoding::appendWindows1252(std::span<const uint8_t> bytes, int64_t from, int64_t to,
                                          std::vector<uint8_t>& into) {
  appendWindows1252Bytes(bytes.data(), from, to, into);
}

// A byte-order mark is not skipped here; from must lie after it, or it ends up in the text as
// U+FEFF.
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
    // Resizing may move the storage, so progress is kept as the offset written and the raw pointer
    // is taken afresh for each block. A full block of 4096 units gets 12,296 bytes, which lets the
    // inner loop write without checks.
    out.resize(written + static_cast<size_t>((blockEnd - i) / 2 * 3 + 8));
    uint8_t* o = out.data() + written;
    while (blockEnd - i >= 2) {
      if (blockEnd - i >= 8) {
        uint64_t word;
        // Copying avoids an unaligned read, since p + i may have any alignment.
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
      // The check is against to, not blockEnd, so a pair split by a block boundary is still
      // joined. The inner loop then ends with i past blockEnd, and the next block starts from
      // there.
      if (c >= 0xD800 && c <= 0xDBFF && to - i >= 2) {
        uint32_t next = unitAt(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // The constant removes both surrogate bases and adds 0x10000 in one step: D83D DE00
          // gives 0x361D200 - 0x35FDC00 = 0x1F600. Without a matching low unit, c stays a
          // surrogate and is written as three bytes.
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
  // Cuts off the unused room before anything is appended after it.
  out.resize(written);
  if (i < to) out.insert(out.end(), {0xEF, 0xBF, 0xBD});  // a final odd byte
  return out;
}

// Only quotes inside the value are doubled; the enclosing pair is left to the caller. With quote
// 34, a"b becomes a""b.
void Dialect::Encoding::appendEncoded(std::string_view value, TextForm form,
                                      std::optional<uint8_t> quote, std::vector<uint8_t>& into) {
  auto emit = [&](uint8_t b) {
    into.push_back(b);
    if (quote && b == *quote) into.push_back(b);
  };
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value.data());
  // Both UTF-8 forms take the bytes unchanged, malformed ones included.
  if (form != TextForm::windows1252) {
    for (uint8_t b : std::span<const uint8_t>(bytes, value.size())) emit(b);
    return;
  }
  forEachLaxScalar(bytes, static_cast<int64_t>(value.size()),
                   [&](uint32_t c) { emit(windows1252Byte(c)); });
}

void Dialect::Encoding::appendUTF16(std::span<const uint8_t> utf8, bool bigEndian,
                                    std::vector<uint8_t>& into) {
  // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields two.
  into.reserve(into.size() + 2 * utf8.size());
  auto unit = [&](uint32_t u) {
    uint8_t high = static_cast<uint8_t>(u >> 8), low = static_cast<uint8_t>(u);
    into.push_back(bigEndian ? high : low);
    into.push_back(bigEndian ? low : high);
  };
  forEachLaxScalar(utf8.data(), static_cast<int64_t>(utf8.size()), [&](uint32_t v) {
    // Surrogate values pass as single units, which is how a lone one from transcodeUTF16 gets back
    // its original form.
    if (v <= 0xFFFF) {
      unit(v);
    } else {
      unit(0xD800 + ((v - 0x10000) >> 10));
      // The low ten bits need no subtraction, because 0x10000 has none set. 0x1F600 gives D83D and
      // DE00.
      unit(0xDC00 + (v & 0x3FF));
    }
  });
}

std::vector<uint8_t> Dialect::Encoding::toWindows1252(std::span<const uint8_t> utf8) {
  std::vector<uint8_t> out;
  out.reserve(utf8.size());
  forEachLaxScalar(utf8.data(), static_cast<int64_t>(utf8.size()),
                   [&](uint32_t c) { out.push_back(windows1252Byte(c)); });
  return out;
}

// --- Dialect::LineEnding

std::optional<Dialect::LineEnding> Dialect::LineEnding::fromRawValue(std::string_view raw) {
  for (Value v : {lf, crlf, cr}) {
    if (LineEnding(v).rawValue() == raw) return LineEnding(v);
  }
  return std::nullopt;
}

std::string_view Dialect::LineEnding::rawValue() const {
  switch (value_) {
    case lf: return "lf";
    case crlf: return "crlf";
    case cr: return "cr";
  }
  return "lf";
}

// --- Fields

std::vector<uint8_t> FieldSpan::bytes(std::span<const uint8_t> text, uint8_t quote) const {
  std::vector<uint8_t> out;
  // Removing quotes never lengthens a field, so its raw length is an upper bound.
  out.reserve(static_cast<size_t>(end - start));
  appendBytes(text, quote, out);
  return out;
}

// The span must come from the same text and quote, because the loop trusts that each quote before
// closeQuote is doubled. For "a""b" with closeQuote 5, it copies a, adds one quote, jumps from 2
// to 4 and copies b.
void FieldSpan::appendBytes(std::span<const uint8_t> text, uint8_t quote, std::vector<uint8_t>& out) const {
  const uint8_t* p = text.data();
  if (closeQuote < 0) {
    out.insert(out.end(), p + start, p + end);
    return;
  }
  // Runs between quotes go over whole; a quote inside is the first of a pair.
  for (int64_t i = start + 1; i < closeQuote;) {
    const void* hit = std::memchr(p + i, quote, static_cast<size_t>(closeQuote - i));
    const int64_t stop = hit ? static_cast<const uint8_t*>(hit) - p : closeQuote;
    out.insert(out.end(), p + i, p + stop);
    if (stop >= closeQuote) break;
    out.push_back(quote);
    i = stop + 2;
  }
  // Stray text after the closing quote is kept, so "ab"cd reads as abcd. In a field that never
  // closes, end equals closeQuote, and the guard avoids a range starting beyond end.
  if (end != closeQuote) out.insert(out.end(), p + closeQuote + 1, p + end);
}

std::string FieldSpan::text(std::span<const uint8_t> text, uint8_t quote, TextForm form) const {
  if (closeQuote < 0) return form.decode(text, start, end);
  // Quotes are removed before decoding, which needs a copy; an unquoted field is decoded in place.
  std::vector<uint8_t> content = bytes(text, quote);
  return form.decode(content, 0, static_cast<int64_t>(content.size()));
}

bool Dialect::isReadableDelimiter(uint8_t byte) {
  return std::find(kDelimiters.begin(), kDelimiters.end(), byte) != kDelimiters.end();
}

std::vector<std::string> Dialect::fields(std::span<const uint8_t> text, int64_t from,
                                         int64_t to) const {
  TextForm form = encoding.textForm();
  std::vector<std::string> texts;
  FieldCursor cursor(text.data(), from, to, delimiter, quote);
  // Spans count from the start of text, not from from, so the whole text is passed along.
  for (FieldSpan span; cursor.next(span);) texts.push_back(span.text(text, quote, form));
  return texts;
}

}  // namespace tsr
