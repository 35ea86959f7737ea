/*
 * Splits query text into tokens by walking it twice, first to count and then to build. In each
 * walk, run classes the scalar at the cursor and hands over to quoted, symbol or word, which move
 * the cursor past the token they take. The cursor is a pair, at_ in bytes and unit_ in UTF-16
 * units, and both must move together because a token's two spans are read from them. Bad byte
 * sequences belong to words or quoted content and become U+FFFD when text is copied out.
 */
#include "core/query/query_token.h"

#include <array>
#include <optional>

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

// Requires at < count, since the lead byte is read before any length test. A bad sequence still
// reports the bytes it covers, so callers step over it as they would over a good one.
inline Scalar scalarAt(const uint8_t* bytes, int64_t at, int64_t count) {
  const uint8_t lead = bytes[at];
  if (lead < 0x80) return {lead, 1, false};
  const int length = wellFormedUTF8Length(bytes, at, count);
  if (length == 0) return {kReplacement, maximalUTF8Subpart(bytes, at, count), true};
  // The shift keeps the payload bits of the lead byte. For E2 89 A0 the length is 3 and the mask
  // 0x0F, giving 2; the two trailing bytes then make 0x89 and 0x2260.
  char32_t value = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) value = (value << 6) | (bytes[at + k] & 0x3F);
  return {value, length, false};
}

inline int utf16Units(char32_t scalar) { return scalar > 0xFFFF ? 2 : 1; }

// word has to stay first: its value is 0, which is what the zero-initialized class table below
// gives to characters it doesn't set.
enum class CharacterClass : uint8_t { word, white, quote, symbol };

constexpr std::array<CharacterClass, 128> kASCIIClasses = [] {
  std::array<CharacterClass, 128> classes{};
  for (char c : std::string_view("\t\n\v\f\r ")) classes[static_cast<uint8_t>(c)] = CharacterClass::white;
  classes['"'] = classes['\''] = CharacterClass::quote;
  // The hyphen is not among the symbols, so tab-2 reads as a single word. Symbols beyond ASCII
  // don't fit the table and are matched in classOf.
  for (char32_t c : QueryToken::symbols) {
    if (c < 0x80) classes[c] = CharacterClass::symbol;
  }
  return classes;
}();

inline CharacterClass classOf(char32_t c) {
  if (c < 0x80) return kASCIIClasses[c];
  // These must agree with the non-ASCII entries of QueryToken::symbols and with the cases in
  // symbol().
  if (c == U'\u2260' || c == U'\u2264' || c == U'\u2265') return CharacterClass::symbol;
  return u_isUWhiteSpace(static_cast<UChar32>(c)) ? CharacterClass::white : CharacterClass::word;
}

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

// One walk over the text. With kBuild false it only counts the tokens, so
// that the list is allocated once at its size: a long text's list would
// otherwise be moved and its fresh pages touched at every doubling.
template <bool kBuild>
class Tokenizer {
 public:
  Tokenizer(std::string_view text, bool lenient)
      : text_(text),
        bytes_(reinterpret_cast<const uint8_t*>(text.data())),
        count_(static_cast<int64_t>(text.size())),
        lenient_(lenient) {}

  // The tokens, or the unclosed quote of strict mode.
  std::optional<QueryError> run() {
    while (at_ < count_) {
      const Scalar s = scalarAt(bytes_, at_, count_);
      switch (classOf(s.value)) {
        case CharacterClass::white:
          step(s);
          break;
        case CharacterClass::quote:
          // On failure quoted leaves the cursor on the opening quote, so the error range starts
          // there, and in lenient mode word() can take the quote as its first scalar.
          if (!quoted(s.value)) {
            if (!lenient_) return QueryError("Missing closing quote.", {unit_, unitsToEnd()});
            word();
          }
          break;
        case CharacterClass::symbol:
          symbol(s);
          break;
        case CharacterClass::word:
          word();
          break;
      }
    }
    return std::nullopt;
  }

  size_t tokenCount() const { return tokenCount_; }
  std::vector<QueryToken>& tokens() { return tokens_; }

 private:
  void step(const Scalar& s) {
    at_ += s.length;
    unit_ += utf16Units(s.value);
  }

  // The UTF-16 length of the rest of the text, for the unclosed quote.
  int64_t unitsToEnd() const {
    // Starting from unit_ makes the result an offset from the start of the text, ready to be a
    // range's end: for a "b the range is {2, 4}.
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

  // The token's end is read from at_ and unit_, so a caller must move the cursor past the token
  // before calling this, and pass the start it saved earlier.
  void push(QueryToken::Kind kind, std::string text, std::string raw, int64_t beginByte,
            int64_t beginUnit) {
    QueryToken& token = tokens_.emplace_back();
    token.kind = kind;
    token.text = std::move(text);
    token.raw = std::move(raw);
    token.range = {beginUnit, unit_};
    token.bytes = {beginByte, at_};
    if (kind == QueryToken::Kind::word()) token.lower = queryLowercased(token.text);
  }

  // A quoted token from the quote at at_; false, with nothing moved, when the
  // text ends before its closing quote.
  bool quoted(char32_t quote) {
    const int64_t beginByte = at_, beginUnit = unit_;
    // Local positions are used until the closing quote is found, which is what lets a failed
    // attempt leave the members untouched.
    int64_t at = at_ + 1, unit = unit_ + 1;
    std::string content;
    // anyBad covers the current run and is cleared by each flush; everBad covers the whole token,
    // because raw is copied from its full span at the end.
    bool anyBad = false, everBad = false;
    int64_t runBegin = at;  // start of the content bytes not yet copied
    auto flush = [&](int64_t to) {
      if constexpr (kBuild) content += repaired(runBegin, to, anyBad);
      anyBad = false;
    };
    while (at < count_) {
      const uint8_t byte = bytes_[at];
      // Comparing single bytes is enough, since every byte of a multi-byte UTF-8 scalar is 0x80 or
      // above. The other kind of quote is plain content.
      if (byte == static_cast<uint8_t>(quote)) {
        if (at + 1 < count_ && bytes_[at + 1] == byte) {
          // For "a""b" the first flush copies bytes 1 to 2, an a and one quote, and the next run
          // starts at byte 4. The closing quote at byte 5 flushes b, so the content is a"b.
          flush(at + 1);  // one quote of the pair stays
          at += 2;
          unit += 2;
          runBegin = at;
          continue;
        }
        flush(at);
        at_ = at + 1;
        unit_ = unit + 1;
        if constexpr (kBuild) {
          push(QueryToken::Kind::quoted(quote), std::move(content),
               repaired(beginByte, at_, everBad), beginByte, beginUnit);
        } else {
          ++tokenCount_;
        }
        return true;
      }
      if (byte < 0x80) {
        ++at;
        ++unit;
        continue;
      }
      const Scalar s = scalarAt(bytes_, at, count_);
      anyBad = anyBad || s.bad;
      everBad = everBad || s.bad;
      at += s.length;
      unit += utf16Units(s.value);
    }
    return false;
  }

  void symbol(const Scalar& s) {
    const int64_t beginByte = at_, beginUnit = unit_;
    // At the end of the text next is 0, which matches no second character, so the symbol stands
    // alone.
    const uint8_t next = at_ + 1 < count_ ? bytes_[at_ + 1] : 0;
    std::string_view normal;
    bool two = false;
    switch (s.value) {
      case U'!':
        two = next == '=';
        normal = two ? "!=" : "!";
        break;
      case U'<':
        two = next == '=' || next == '>';
        // Both <> and != end up as "!=", so later tests on text see one spelling, while raw keeps
        // the one written.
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
      // Just ASCII symbols get here, the others having their own cases, so one byte is the whole
      // character.
      default: normal = text_.substr(at_, 1); break;
    }
    step(s);
    // Taken after the first character and before push, so that the token's end covers both.
    if (two) step({static_cast<char32_t>(next), 1, false});
    if constexpr (kBuild) {
      push(QueryToken::Kind::symbol(), std::string(normal),
           std::string(text_.substr(beginByte, at_ - beginByte)), beginByte, beginUnit);
    } else {
      ++tokenCount_;
    }
  }

  // A word from at_ up to white space, a symbol character or (strict mode)
  // a quote character. Its first scalar is taken whatever it is: in lenient
  // mode an unclosed quote starts a word.
  void word() {
    const int64_t beginByte = at_, beginUnit = unit_;
    const Scalar first = scalarAt(bytes_, at_, count_);
    bool anyBad = first.bad;
    step(first);
    while (at_ < count_) {
      const uint8_t byte = bytes_[at_];
      if (byte < 0x80) {
        const CharacterClass c = kASCIIClasses[byte];
        // Lenient mode keeps quotes inside a word: a"b is one word there, while strict mode ends
        // the word after a and tries a quoted text next.
        if (c == CharacterClass::white || c == CharacterClass::symbol ||
            (c == CharacterClass::quote && !lenient_)) {
          break;
        }
        ++at_;
        ++unit_;
        continue;
      }
      const Scalar s = scalarAt(bytes_, at_, count_);
      // A bad sequence never ends a word, whatever its bytes; it is only noted, so that repaired
      // replaces it below.
      if (!s.bad && classOf(s.value) != CharacterClass::word) break;
      anyBad = anyBad || s.bad;
      step(s);
    }
    if constexpr (kBuild) {
      std::string written = repaired(beginByte, at_, anyBad);
      std::string raw = written;
      push(QueryToken::Kind::word(), std::move(written), std::move(raw), beginByte, beginUnit);
    } else {
      ++tokenCount_;
    }
  }

  std::string_view text_;
  const uint8_t* bytes_;
  int64_t count_;
  bool lenient_;
  int64_t at_ = 0;
  int64_t unit_ = 0;
  size_t tokenCount_ = 0;
  std::vector<QueryToken> tokens_;
};

}  // namespace

// The set is built on the first call and shared by later ones; the language makes that first
// initialization safe across threads.
const std::unordered_set<std::string>& QueryToken::reservedWords() {
  static const std::unordered_set<std::string> words = {
      "select", "from",    "where",    "sort",   "order",   "group",   "by",
      "limit",  "and",     "or",       "not",    "is",      "in",      "between",
      "contains", "starts", "ends",    "with",   "empty",   "as",      "asc",
      "desc",   "largest", "smallest", "newest", "oldest"};
  return words;
}

bool QueryToken::isWordCharacter(char32_t scalar) {
  return classOf(scalar) == CharacterClass::word;
}

std::variant<std::vector<QueryToken>, QueryError> QueryToken::tokenize(std::string_view text,
                                                                       bool lenient) {
  Tokenizer<false> counter(text, lenient);
  // The counting walk meets an unclosed quote in strict mode before anything is allocated for
  // tokens.
  if (std::optional<QueryError> error = counter.run()) return std::move(*error);
  Tokenizer<true> tokenizer(text, lenient);
  tokenizer.tokens().reserve(counter.tokenCount());
  // The result can go unread: the same text and mode take the same path as the counting walk,
  // which has just succeeded, and so yield exactly the reserved number of tokens.
  tokenizer.run();
  return std::move(tokenizer.tokens());
}

}  // namespace tsr
