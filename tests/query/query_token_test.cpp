/*
 * Checks how query text is cut into tokens, and what happens to quotes that never close and to
 * bytes that are not UTF-8. Hand-written cases pin down kind, text, raw and range; a second test
 * covers lowercase and byte spans; a third goes through the symbol table. The last builds random
 * texts and compares the tokens with ICU's own reading of the same bytes. Ranges count UTF-16
 * units, while byte spans index the UTF-8 input, so the two drift apart after the first non-ASCII
 * character.
 */
#include "core/query/query_token.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/query/query_text.h"

namespace tsr {
namespace {

using Kind = QueryToken::Kind;

// Leaves lower and bytes at their defaults, so the cases built from it say nothing about them;
// WordsCarryTheirLowercaseAndByteSpan checks those fields.
QueryToken tok(Kind kind, std::string text, std::string raw, int64_t from, int64_t to) {
  QueryToken token;
  token.kind = kind;
  token.text = std::move(text);
  token.raw = std::move(raw);
  token.range = {from, to};
  return token;
}
QueryToken word(std::string text, int64_t from, int64_t to) {
  // The copy has to come before the next line moves text away. A word's raw equals its text even
  // for bad bytes, as both hold U+FFFD in their place.
  std::string raw = text;
  return tok(Kind::word(), std::move(text), std::move(raw), from, to);
}
// text is the one spelling the symbol is reduced to and raw the spelling in the query: "<>" has
// the text "!=" and keeps "<>" as raw.
QueryToken sym(std::string text, std::string raw, int64_t from, int64_t to) {
  return tok(Kind::symbol(), std::move(text), std::move(raw), from, to);
}
// text is the content with the outer quotes removed and doubled ones made single; raw and the
// range keep them all.
QueryToken dq(std::string text, std::string raw, int64_t from, int64_t to) {
  return tok(Kind::quoted(U'"'), std::move(text), std::move(raw), from, to);
}
QueryToken sq(std::string text, std::string raw, int64_t from, int64_t to) {
  return tok(Kind::quoted(U'\''), std::move(text), std::move(raw), from, to);
}

std::string describe(const std::vector<QueryToken>& tokens) {
  std::string out;
  for (const QueryToken& t : tokens) {
    // The last branch takes any quote other than the double one as single, which suits the two
    // quote characters the language has.
    const char* kind = t.isWord() ? "word" : t.isSymbol() ? "symbol" : t.kind.quote == U'"' ? "dq" : "sq";
    out += std::string(kind) + "[" + t.text + "|" + t.raw + "|" + std::to_string(t.range.lowerBound) +
           ".." + std::to_string(t.range.upperBound) + "] ";
  }
  return out;
}

// When error is set the tokens are not compared, so such a case leaves them empty.
struct TokenCase {
  std::string name;
  std::string text;
  bool lenient;
  std::vector<QueryToken> tokens;
  std::optional<QueryError> error;
};

TEST(QueryTokenTest, CutsTextIntoTokensWithExactSpans) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string nbsp = "\xC2\xA0";
  const std::string ne = "\xE2\x89\xA0", le = "\xE2\x89\xA4", ge = "\xE2\x89\xA5";
  // Spans can be worked out by hand. In the text where a = 'b😀 the quote stands at 10, b at 11 and
  // the emoji at 12 and 13, so the error runs from the opening quote to the end of the text,
  // 10..14. A cut-off sequence such as E2 82 becomes one U+FFFD and takes one unit, while the
  // three bytes of an encoded surrogate become three.
  const TokenCase cases[] = {
      {"empty", "", false, {}, {}},
      {"only white space", " \t\n\r\v\f" + nbsp + "\xE3\x80\x80", false, {}, {}},
      {"two-scalar symbol", "a>=b", false, {word("a", 0, 1), sym(">=", ">=", 1, 3), word("b", 3, 4)}, {}},
      {"<> is != and a single-quoted text", "x <> 'y'", false,
       {word("x", 0, 1), sym("!=", "<>", 2, 4), sq("y", "'y'", 5, 8)}, {}},
      {"== is =", "a==b", false, {word("a", 0, 1), sym("=", "==", 1, 3), word("b", 3, 4)}, {}},
      {"!== is != then =", "!==", false, {sym("!=", "!=", 0, 2), sym("=", "=", 2, 3)}, {}},
      {"<= >= singles", "< > = ! <= >=", false,
       {sym("<", "<", 0, 1), sym(">", ">", 2, 3), sym("=", "=", 4, 5), sym("!", "!", 6, 7),
        sym("<=", "<=", 8, 10), sym(">=", ">=", 11, 13)}, {}},
      {"signs take one scalar", ne + le + "=" + ge, false,
       {sym("!=", ne, 0, 1), sym("<=", le, 1, 2), sym("=", "=", 2, 3), sym(">=", ge, 3, 4)}, {}},
      {"one-scalar symbols and a following =", ",()*+/=", false,
       {sym(",", ",", 0, 1), sym("(", "(", 1, 2), sym(")", ")", 2, 3), sym("*", "*", 3, 4),
        sym("+", "+", 4, 5), sym("/", "/", 5, 6), sym("=", "=", 6, 7)}, {}},
      {"doubled single quote", "'it''s'", false, {sq("it's", "'it''s'", 0, 7)}, {}},
      {"single quotes keep double quotes", "'say \"hi\"'", false, {sq("say \"hi\"", "'say \"hi\"'", 0, 10)}, {}},
      {"double quotes keep single quotes", "\"it's\"", false, {dq("it's", "\"it's\"", 0, 6)}, {}},
      {"doubled double quote", "\"a\"\"b\"", false, {dq("a\"b", "\"a\"\"b\"", 0, 6)}, {}},
      {"empty quotes", "\"\" ''", false, {dq("", "\"\"", 0, 2), sq("", "''", 3, 5)}, {}},
      {"unclosed quote fails strictly", "\"abc", false, {}, QueryError("Missing closing quote.", {0, 4})},
      {"unclosed quote after tokens", "where a = 'b" + emoji, false, {},
       QueryError("Missing closing quote.", {10, 14})},
      {"unclosed quote is a word leniently", "\"abc", true, {word("\"abc", 0, 4)}, {}},
      {"lenient unclosed quote word stops at a symbol", "x 'ab,c", true,
       {word("x", 0, 1), word("'ab", 2, 5), sym(",", ",", 5, 6), word("c", 6, 7)}, {}},
      {"quote ends a word strictly", "abc'def'", false, {word("abc", 0, 3), sq("def", "'def'", 3, 8)}, {}},
      {"quote is a word character leniently", "abc'def'", true, {word("abc'def'", 0, 8)}, {}},
      {"closed quote is quoted leniently", "'def' x", true, {sq("def", "'def'", 0, 5), word("x", 6, 7)}, {}},
      {"word characters", "-5 tab-12 1.5e3 2024-03-01 a:b%$#;", false,
       {word("-5", 0, 2), word("tab-12", 3, 9), word("1.5e3", 10, 15), word("2024-03-01", 16, 26),
        word("a:b%$#;", 27, 34)}, {}},
      {"+5 is a symbol and a word", "+5", false, {sym("+", "+", 0, 1), word("5", 1, 2)}, {}},
      {"astral scalar counts two", emoji + " x", false, {word(emoji, 0, 2), word("x", 3, 4)}, {}},
      {"no-break space separates", "a" + nbsp + "b\xE2\x80\xAF" "c", false,
       {word("a", 0, 1), word("b", 2, 3), word("c", 4, 5)}, {}},
      {"quoted astral content", "'" + emoji + "'=", false,
       {sq(emoji, "'" + emoji + "'", 0, 4), sym("=", "=", 4, 5)}, {}},
      {"bad bytes read as U+FFFD each", "a\xFF" "b \xE2\x82 \xC3", false,
       {word("a\xEF\xBF\xBD" "b", 0, 3), word("\xEF\xBF\xBD", 4, 5), word("\xEF\xBF\xBD", 6, 7)}, {}},
      {"a surrogate in UTF-8 is three bad sequences", "\xED\xA0\x80", false,
       {word("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0, 3)}, {}},
      {"bad bytes inside quotes", "'\xFF'", false, {sq("\xEF\xBF\xBD", "'\xEF\xBF\xBD'", 0, 3)}, {}},
  };
  for (const TokenCase& c : cases) {
    auto result = QueryToken::tokenize(c.text, c.lenient);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<QueryError>(result)) << c.name;
      EXPECT_EQ(std::get<QueryError>(result), *c.error) << c.name;
      // An error leaves no token list to read, so the checks below must be skipped.
      continue;
    }
    // The std::get in the message runs only when the assertion fails, and then the variant does
    // hold an error.
    ASSERT_TRUE(std::holds_alternative<std::vector<QueryToken>>(result))
        << c.name << ": " << std::get<QueryError>(result).message();
    const auto& tokens = std::get<std::vector<QueryToken>>(result);
    EXPECT_EQ(tokens, c.tokens) << c.name << "\n got: " << describe(tokens)
                                << "\nwant: " << describe(c.tokens);
  }
}

TEST(QueryTokenTest, WordsCarryTheirLowercaseAndByteSpan) {
  auto result = QueryToken::tokenize("SeLeCt \xC3\x84pfel STRASSE \xC4\xB0", false);
  const auto& tokens = std::get<std::vector<QueryToken>>(result);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].lower, "select");
  EXPECT_EQ(tokens[1].lower, "\xC3\xA4pfel");
  EXPECT_EQ(tokens[2].lower, "strasse");
  // Full mapping in the root locale: dotted capital I becomes i and a combining dot.
  EXPECT_EQ(tokens[3].lower, "i\xCC\x87");
  // "SeLeCt " takes 7 bytes and Ä takes two, so the word covers bytes 7 to 13, though it is just
  // five units long.
  EXPECT_EQ(tokens[1].bytes, (QueryToken::ByteSpan{7, 13}));
  // Canonically equivalent words lower to one text.
  EXPECT_EQ(queryLowercased("E\xCC\x81T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(queryLowercased("\xE2\x84\xAA"), "k");  // the Kelvin sign
  EXPECT_EQ(tokens[3].bytes, (QueryToken::ByteSpan{22, 24}));
}

TEST(QueryTokenTest, CharacterTablesAreTheLanguagesOwn) {
  EXPECT_EQ(QueryToken::quotes.size(), 2u);
  // A symbol added to or removed from the table needs this count changed too; the loop below picks
  // up the new character by itself.
  EXPECT_EQ(QueryToken::symbols.size(), 13u);
  // Every symbol character is a token of its own kind, never a word.
  for (char32_t c : QueryToken::symbols) {
    icu::UnicodeString one(static_cast<UChar32>(c));
    std::string text;
    one.toUTF8String(text);
    // The symbol touches a letter on both sides, so getting three tokens shows that it ends a word
    // and starts the next without white space.
    auto tokens = std::get<std::vector<QueryToken>>(QueryToken::tokenize("a" + text + "b", false));
    ASSERT_EQ(tokens.size(), 3u) << text;
    EXPECT_TRUE(tokens[1].isSymbol()) << text;
  }
}

// Random texts from the pieces that matter: each raw is the text's slice at
// its range, ranges ascend apart with only white space between, lenient never
// fails, and strict equals lenient without quotes.
TEST(QueryTokenTest, PropertiesHoldOverRandomTexts) {
  // Pieces can join into something new: C3 followed by 80 is a valid À, and two single quotes form
  // a doubled one. The zero byte needs the counted constructor, as a plain literal would end
  // before it.
  const std::vector<std::string> pieces = {
      "a", "Z", "7", "-", ".", "tab", " ", "  ", "\t", "\n", "\xC2\xA0", "\xE2\x80\xAF", "\xE3\x80\x80",
      "\xC2\x85", "\xF0\x9F\x98\x80", "\xF0\x90\x8D\x88", "\xC3\xA9", "e\xCC\x81", "\"", "'", "''",
      ",", "(", ")", "*", "=", "!", "<", ">", "+", "/", "\xE2\x89\xA0", "\xE2\x89\xA4", "\xE2\x89\xA5",
      "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", std::string(1, '\0')};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(36);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Zero to 23 pieces, so the empty text comes up as well.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];

    // ICU puts U+FFFD in place of bad bytes, and the tokenizer must do so in the same number, or
    // every later range would be shifted against these units.
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto lenient = QueryToken::tokenize(text, true);
    ASSERT_TRUE(std::holds_alternative<std::vector<QueryToken>>(lenient)) << text;
    const auto& tokens = std::get<std::vector<QueryToken>>(lenient);
    // End of the last token seen. Tokens may touch, as in a>=b, but must not overlap or be empty.
    int64_t previous = 0;
    for (const QueryToken& t : tokens) {
      ASSERT_LE(previous, t.range.lowerBound) << text;
      ASSERT_LT(t.range.lowerBound, t.range.upperBound) << text;
      ASSERT_LE(t.range.upperBound, units.length()) << text;
      // Walks the gap before the token by whole code points, so that a surrogate pair is not
      // judged by its halves.
      for (int32_t i = static_cast<int32_t>(previous); i < t.range.lowerBound;) {
        const UChar32 c = units.char32At(i);
        EXPECT_TRUE(u_isUWhiteSpace(c)) << text << " at " << i;
        i = units.moveIndex32(i, 1);
      }
      std::string slice;
      // The temporary string refers to the buffer of units without copying it, so it is converted
      // at once and not kept.
      units.tempSubStringBetween(static_cast<int32_t>(t.range.lowerBound),
                                 static_cast<int32_t>(t.range.upperBound))
          .toUTF8String(slice);
      EXPECT_EQ(t.raw, slice) << text;
      std::string fromBytes;
      // The span cuts the input as it was given, with bad bytes still in it, so the slice is
      // converted before it is compared with raw. A span that split a character would yield extra
      // U+FFFD.
      const std::string_view bytes = std::string_view(text).substr(
          static_cast<size_t>(t.bytes.begin), static_cast<size_t>(t.bytes.end - t.bytes.begin));
      icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
          .toUTF8String(fromBytes);
      EXPECT_EQ(t.raw, fromBytes) << text;
      previous = t.range.upperBound;
    }
    // What follows the last token must be white space too. With no tokens previous is still 0, so
    // this covers the whole text.
    for (int32_t i = static_cast<int32_t>(previous); i < units.length(); i = units.moveIndex32(i, 1)) {
      EXPECT_TRUE(u_isUWhiteSpace(units.char32At(i))) << text;
    }

    auto strict = QueryToken::tokenize(text, false);
    // Without quotes both modes must agree. With them they may cut differently even when strict
    // succeeds, as abc'def' is two tokens strictly and one leniently, so then just a failure is
    // examined.
    if (text.find_first_of("\"'") == std::string::npos) {
      ASSERT_TRUE(std::holds_alternative<std::vector<QueryToken>>(strict)) << text;
      EXPECT_EQ(std::get<std::vector<QueryToken>>(strict), tokens) << text;
    } else if (auto* error = std::get_if<QueryError>(&strict)) {
      EXPECT_EQ(error->message(), "Missing closing quote.");
      EXPECT_EQ(error->range().upperBound, units.length()) << text;
      // Reading one unit is enough, since both quote characters are single UTF-16 units.
      const UChar opening = units.charAt(static_cast<int32_t>(error->range().lowerBound));
      EXPECT_TRUE(opening == u'"' || opening == u'\'') << text;
    }
  }
}

}  // namespace
}  // namespace tsr
