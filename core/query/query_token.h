#pragma once

// The words, quoted texts and symbols of a query text, each with the exact
// span it came from. The text arrives as UTF-8; a byte sequence that is not
// UTF-8 reads as one U+FFFD per maximal bad subpart (as pasted text does),
// so every token's texts are valid UTF-8 and its range counts that U+FFFD as
// one unit.
//
// Strict tokenizing fails on an unclosed quote; lenient tokenizing never
// fails (the quote starts a word), for text still being typed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/query/query.h"

namespace tsr {

struct QueryToken {
  struct Kind {
    enum class Case : uint8_t { quoted, word, symbol };

    Case tag = Case::word;
    char32_t quote = 0;  // the opening quote of a quoted token, else 0

    static constexpr Kind quoted(char32_t quote) { return {Case::quoted, quote}; }
    static constexpr Kind word() { return {Case::word, 0}; }
    static constexpr Kind symbol() { return {Case::symbol, 0}; }

    bool operator==(const Kind&) const = default;
  };

  // Byte offsets into the tokenized text.
  struct ByteSpan {
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const ByteSpan&) const = default;
  };

  Kind kind;
  // A word as written; a symbol's normal form (== is =, <> and U+2260 are
  // !=, U+2264 is <=, U+2265 is >=); a quoted token's content with each
  // doubled quote made single.
  std::string text;
  // The token exactly as written, quotes included.
  std::string raw;
  QueryRange range;
  // Where raw stands in the tokenized bytes, so a slice of the text needs no
  // second walk.
  ByteSpan bytes;
  // For a word, queryLowercased(text), made once: keywords are tested on it.
  std::string lower;

  static constexpr std::array<char32_t, 2> quotes = {U'"', U'\''};
  static constexpr std::array<char32_t, 13> symbols = {
      U',', U'(', U')', U'*', U'=', U'!', U'<', U'>', U'+', U'/', U'\u2260', U'\u2264', U'\u2265'};

  // The 26 lowercase words that a bare column name must not be: clause
  // keywords, the words of conditions and joins, sort directions and as.
  // Built once for the process; test a name's queryLowercased form.
  static const std::unordered_set<std::string>& reservedWords();

  // A scalar the tokenizer puts into words: not White_Space, not a quote,
  // not a symbol. A name made only of these that is not reserved can be
  // written without quotes.
  static bool isWordCharacter(char32_t scalar);

  // The tokens in text order (ranges ascending, apart, only white space
  // between them), or in strict mode "Missing closing quote." from the
  // opening quote to the end of the text. White space is the Unicode
  // White_Space property, no-break spaces included.
  static std::variant<std::vector<QueryToken>, QueryError> tokenize(std::string_view text,
                                                                     bool lenient);

  bool isWord() const { return kind.tag == Kind::Case::word; }
  bool isWord(std::string_view lowered) const { return isWord() && lower == lowered; }
  bool isSymbol() const { return kind.tag == Kind::Case::symbol; }
  bool isSymbol(std::string_view normal) const { return isSymbol() && text == normal; }
  bool isQuoted() const { return kind.tag == Kind::Case::quoted; }
  bool isQuoted(char32_t quote) const { return isQuoted() && kind.quote == quote; }

  // Kind, text, raw and range; the byte span and the lowercased word are
  // bookkeeping of the text they came from.
  bool operator==(const QueryToken& other) const {
    return kind == other.kind && text == other.text && raw == other.raw && range == other.range;
  }
};

}  // namespace tsr
