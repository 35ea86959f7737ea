#include "core/query/query_token.h"

#include <unicode/uchar.h>

#include "core/foundation/utf8.h"
#include "core/query/query_text.h"

namespace tsr {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One scalar of the text: its value (U+FFFD for a bad sequence) and its
// length in bytes.
struct Scalar {
  char32_t value = 0;
  int length = 0;
  bool bad = false;
};

Scalar scalarAt(const uint8_t* bytes, int64_t at, int64_t count) {
  const uint8_t lead = bytes[at];
  if (lead < 0x80) return {lead, 1, false};
  const int length = wellFormedUTF8Length(bytes, at, count);
  if (length == 0) return {kReplacement, maximalUTF8Subpart(bytes, at, count), true};
  char32_t value = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) value = (value << 6) | (bytes[at + k] & 0x3F);
  return {value, length, false};
}

int utf16Units(char32_t scalar) { return scalar > 0xFFFF ? 2 : 1; }

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isSymbolCharacter(char32_t c) {
  for (char32_t s : QueryToken::symbols) {
    if (c == s) return true;
  }
  return false;
}

bool isQuoteCharacter(char32_t c) { return c == U'"' || c == U'\''; }

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, bool lenient)
      : text_(text),
        bytes_(reinterpret_cast<const uint8_t*>(text.data())),
        count_(static_cast<int64_t>(text.size())),
        lenient_(lenient) {}

  std::variant<std::vector<QueryToken>, QueryError> run() {
    while (at_ < count_) {
      const Scalar s = scalarAt(bytes_, at_, count_);
      if (isWhiteSpace(s.value)) {
        step(s);
      } else if (isQuoteCharacter(s.value)) {
        if (!quoted(s.value)) {
          if (!lenient_) {
            return QueryError("Missing closing quote.", {unit_, unitsToEnd()});
          }
          word();
        }
      } else if (isSymbolCharacter(s.value)) {
        symbol(s);
      } else {
        word();
      }
    }
    return std::move(tokens_);
  }

 private:
  void step(const Scalar& s) {
    at_ += s.length;
    unit_ += utf16Units(s.value);
  }

  // The UTF-16 length of the rest of the text, for the unclosed quote.
  int64_t unitsToEnd() const {
    int64_t units = unit_;
    for (int64_t at = at_; at < count_;) {
      const Scalar s = scalarAt(bytes_, at, count_);
      at += s.length;
      units += utf16Units(s.value);
    }
    return units;
  }

  // The bytes [begin, end) with each bad sequence made U+FFFD.
  std::string repaired(int64_t begin, int64_t end, bool anyBad) const {
    if (!anyBad) return std::string(text_.substr(begin, end - begin));
    std::string out;
    for (int64_t at = begin; at < end;) {
      const Scalar s = scalarAt(bytes_, at, end);
      if (s.bad) {
        appendUTF8(out, kReplacement);
      } else {
        out.append(text_.substr(at, s.length));
      }
      at += s.length;
    }
    return out;
  }

  void push(QueryToken::Kind kind, std::string text, std::string raw, int64_t beginByte,
            int64_t beginUnit) {
    QueryToken token;
    token.kind = kind;
    token.text = std::move(text);
    token.raw = std::move(raw);
    token.range = {beginUnit, unit_};
    token.bytes = {beginByte, at_};
    if (kind == QueryToken::Kind::word()) token.lower = queryLowercased(token.text);
    tokens_.push_back(std::move(token));
  }

  // A quoted token from the quote at at_; false, with nothing moved, when the
  // text ends before its closing quote.
  bool quoted(char32_t quote) {
    const int64_t beginByte = at_, beginUnit = unit_;
    int64_t at = at_ + 1, unit = unit_ + 1;
    std::string content;
    bool anyBad = false, everBad = false;
    int64_t runBegin = at;  // start of the content bytes not yet copied
    auto flush = [&](int64_t to) {
      content += repaired(runBegin, to, anyBad);
      anyBad = false;
    };
    while (at < count_) {
      const Scalar s = scalarAt(bytes_, at, count_);
      if (s.value == quote && !s.bad) {
        if (at + 1 < count_ && bytes_[at + 1] == static_cast<uint8_t>(quote)) {
          flush(at + 1);  // one quote of the pair stays
          at += 2;
          unit += 2;
          runBegin = at;
          continue;
        }
        flush(at);
        at_ = at + 1;
        unit_ = unit + 1;
        push(QueryToken::Kind::quoted(quote), std::move(content),
             repaired(beginByte, at_, everBad), beginByte, beginUnit);
        return true;
      }
      anyBad = anyBad || s.bad;
      everBad = everBad || s.bad;
      at += s.length;
      unit += utf16Units(s.value);
    }
    return false;
  }

  void symbol(const Scalar& s) {
    const int64_t beginByte = at_, beginUnit = unit_;
    const char32_t c = s.value;
    const uint8_t next = at_ + 1 < count_ ? bytes_[at_ + 1] : 0;
    std::string_view normal;
    bool two = false;
    switch (c) {
      case U'!':
        two = next == '=';
        normal = two ? "!=" : "!";
        break;
      case U'<':
        two = next == '=' || next == '>';
        normal = next == '=' ? "<=" : next == '>' ? "!=" : "<";
        break;
      case U'>':
        two = next == '=';
        normal = two ? ">=" : ">";
        break;
      case U'=':
        two = next == '=';
        normal = "=";
        break;
      case U'\u2260': normal = "!="; break;
      case U'\u2264': normal = "<="; break;
      case U'\u2265': normal = ">="; break;
      default: normal = text_.substr(at_, 1); break;
    }
    step(s);
    if (two) step({static_cast<char32_t>(next), 1, false});
    push(QueryToken::Kind::symbol(), std::string(normal),
         std::string(text_.substr(beginByte, at_ - beginByte)), beginByte, beginUnit);
  }

  // A word from at_ up to white space, a symbol character or (strict mode)
  // a quote character.
  void word() {
    const int64_t beginByte = at_, beginUnit = unit_;
    bool anyBad = false;
    bool first = true;
    while (at_ < count_) {
      const Scalar s = scalarAt(bytes_, at_, count_);
      if (!first && (isWhiteSpace(s.value) || isSymbolCharacter(s.value) ||
                     (!lenient_ && isQuoteCharacter(s.value)))) {
        break;
      }
      first = false;
      anyBad = anyBad || s.bad;
      step(s);
    }
    std::string written = repaired(beginByte, at_, anyBad);
    std::string raw = written;
    push(QueryToken::Kind::word(), std::move(written), std::move(raw), beginByte, beginUnit);
  }

  std::string_view text_;
  const uint8_t* bytes_;
  int64_t count_;
  bool lenient_;
  int64_t at_ = 0;
  int64_t unit_ = 0;
  std::vector<QueryToken> tokens_;
};

}  // namespace

std::variant<std::vector<QueryToken>, QueryError> QueryToken::tokenize(std::string_view text,
                                                                       bool lenient) {
  return Tokenizer(text, lenient).run();
}

}  // namespace tsr
