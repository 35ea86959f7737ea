#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tsr {

// What the bytes of a file's text buffer are. Every scanner works on 8-bit
// units with single-byte delimiters and quotes, because the text of a UTF-16
// file is its UTF-8 transcoding.
class TextForm {
 public:
  enum Value : uint8_t {
    utf8 = 0,             // the file's own bytes, meant as UTF-8 (stray bytes read as windows-1252)
    transcodedUTF16 = 1,  // UTF-8 made from the file's UTF-16
    windows1252 = 2,      // the file's own windows-1252 bytes
  };

  constexpr TextForm(Value value = utf8) : value_(value) {}
  constexpr operator Value() const { return value_; }
  constexpr uint8_t rawValue() const { return value_; }

  // The text of bytes [from, to) in this form; never fails.
  std::string decode(std::span<const uint8_t> bytes, int64_t from, int64_t to) const;

 private:
  Value value_;
};

// One field of one record, as byte offsets into a text buffer.
struct FieldSpan {
  int64_t start = 0;        // first byte (the opening quote of a quoted field)
  int64_t end = 0;          // the delimiter that ends it, or the record end
  int64_t closeQuote = -1;  // closing quote; the record end if it never closes; -1 unquoted

  bool operator==(const FieldSpan&) const = default;

  // The content bytes: quotes removed, doubled quotes made single.
  std::vector<uint8_t> bytes(std::span<const uint8_t> text, uint8_t quote) const;
  // The same bytes appended to out (which a caller may reuse from field to field).
  void appendBytes(std::span<const uint8_t> text, uint8_t quote, std::vector<uint8_t>& out) const;
  std::string text(std::span<const uint8_t> text, uint8_t quote, TextForm form) const;
};

// How a CSV file is encoded and punctuated.
struct Dialect {
  class Encoding {
   public:
    enum Value : uint8_t { utf8, utf16LE, utf16BE, windows1252 };

    constexpr Encoding(Value value = utf8) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match of "utf8", "utf16LE", "utf16BE", "windows1252".
    static std::optional<Encoding> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    TextForm textForm() const;

    // Code points of the bytes 0x80..0x9F (the WHATWG index; the five bytes
    // the code page leaves undefined map to the C1 controls of equal value).
    static constexpr std::array<uint32_t, 32> windows1252Table = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    // Code point -> byte for the 32 table entries; built once, never changes.
    static const std::unordered_map<uint32_t, uint8_t>& windows1252Reverse();

    // Well-formed UTF-8 kept, every other byte read as windows-1252.
    static std::string decodeUTF8(std::span<const uint8_t> bytes, int64_t from, int64_t to);
    // Appends the UTF-8 form of the windows-1252 bytes [from, to).
    static void appendWindows1252(std::span<const uint8_t> bytes, int64_t from, int64_t to,
                                  std::vector<uint8_t>& into);
    // The UTF-8 form of the UTF-16 bytes [from, to). Lone surrogates are kept
    // as their three-byte form so that an unedited one survives a save; a
    // final odd byte becomes U+FFFD.
    static std::vector<uint8_t> transcodeUTF16(std::span<const uint8_t> bytes, int64_t from,
                                               int64_t to, bool bigEndian);
    // Appends a text value (UTF-8) in the given form, doubling the quote byte
    // when one is given. Unmappable windows-1252 characters become '?'.
    static void appendEncoded(std::string_view value, TextForm form, std::optional<uint8_t> quote,
                              std::vector<uint8_t>& into);
    // Appends the UTF-16 form of (laxly decoded) UTF-8 bytes.
    static void appendUTF16(std::span<const uint8_t> utf8, bool bigEndian,
                            std::vector<uint8_t>& into);
    // The windows-1252 form of (laxly decoded) UTF-8 bytes; '?' where none.
    static std::vector<uint8_t> toWindows1252(std::span<const uint8_t> utf8);

   private:
    Value value_;
  };

  class LineEnding {
   public:
    enum Value : uint8_t { lf, crlf, cr };

    constexpr LineEnding(Value value = lf) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match of "lf", "crlf", "cr".
    static std::optional<LineEnding> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

   private:
    Value value_;
  };

  Encoding encoding = Encoding::utf8;
  bool hasBOM = false;
  uint8_t delimiter = 44;
  uint8_t quote = 34;
  LineEnding lineEnding = LineEnding::lf;
  bool hasHeader = true;
  bool quoteAll = false;

  Dialect() = default;
  Dialect(Encoding encoding, bool hasBOM, uint8_t delimiter, uint8_t quote, LineEnding lineEnding,
          bool hasHeader, bool quoteAll)
      : encoding(encoding), hasBOM(hasBOM), delimiter(delimiter), quote(quote),
        lineEnding(lineEnding), hasHeader(hasHeader), quoteAll(quoteAll) {}

  bool operator==(const Dialect&) const = default;

  // The delimiters the sniffer tries, in its order: comma, semicolon, tab and
  // pipe. A file written with any other would not be read back as written.
  static constexpr std::array<uint8_t, 4> kDelimiters{44, 59, 9, 124};
  static bool isReadableDelimiter(uint8_t byte);

  // The decoded texts of all fields of one record [from, to) (without its
  // line ending), in order, split by FieldCursor. An empty record gives one
  // empty field.
  std::vector<std::string> fields(std::span<const uint8_t> text, int64_t from, int64_t to) const;
};

}  // namespace tsr

template <>
struct std::hash<tsr::Dialect::Encoding> {
  size_t operator()(tsr::Dialect::Encoding e) const noexcept {
    return std::hash<std::string_view>()(e.rawValue());
  }
};

template <>
struct std::hash<tsr::Dialect::LineEnding> {
  size_t operator()(tsr::Dialect::LineEnding e) const noexcept {
    return std::hash<std::string_view>()(e.rawValue());
  }
};
