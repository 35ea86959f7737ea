#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include <unicode/unistr.h>

namespace tsr {
namespace {

// What the query bar decides for a column name, from the two shared pieces.
bool standsBare(std::string_view name) {
  if (name.empty()) return false;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(std::string(name));
  for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
    if (!QueryToken::isWordCharacter(static_cast<char32_t>(unicode.char32At(at)))) return false;
  }
  return QueryToken::reservedWords().count(queryLowercased(name)) == 0;
}

TEST(ReservedWordsTest, TheSetOfTheLanguage) {
  constexpr std::array<std::string_view, 26> kWords = {
      "select", "from",     "where",   "sort",     "order",  "group",  "by",
      "limit",  "and",      "or",      "not",      "is",     "in",     "between",
      "contains", "starts", "ends",    "with",     "empty",  "as",     "asc",
      "desc",   "largest",  "smallest", "newest",  "oldest"};
  EXPECT_EQ(QueryToken::reservedWords().size(), kWords.size());
  for (std::string_view w : kWords) EXPECT_EQ(QueryToken::reservedWords().count(std::string(w)), 1u) << w;
  // One set for the process.
  EXPECT_EQ(&QueryToken::reservedWords(), &QueryToken::reservedWords());
}

TEST(ReservedWordsTest, WhichNamesStandBare) {
  struct Case {
    std::string_view name;
    bool bare;
  };
  const std::array<Case, 14> cases = {{
      {"Sort", false}, {"ORDER", false}, {"Between", false},
      {"tab-2", true}, {"2024", true}, {"net%", true},
      {"unit price", false}, {"a(b)", false}, {"it's", false},
      {"total", true}, {"count", true},
      {"\xC3\xA9t\xC3\xA9", true},       // letters beyond ASCII
      {"a\xC2\xA0" "b", false},           // a no-break space is white space
      {"x\xE2\x89\xA4y", false},          // U+2264 is a symbol
  }};
  for (const Case& c : cases) EXPECT_EQ(standsBare(c.name), c.bare) << c.name;
}

TEST(ReservedWordsTest, WordCharactersAreWhatTheTokenizerPutsInWords) {
  // Every scalar that passes reads back as part of one word; every other
  // one ends or is outside a word.
  for (char32_t c : {U'a', U'-', U'%', U'_', U'\u00E9', U'\U0001F600', U'.', U'#'}) {
    EXPECT_TRUE(QueryToken::isWordCharacter(c));
  }
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'"', U'\'', U',',
                     U'(', U')', U'*', U'=', U'!', U'<', U'>', U'+', U'/', U'\u2260', U'\u2264',
                     U'\u2265'}) {
    EXPECT_FALSE(QueryToken::isWordCharacter(c)) << static_cast<uint32_t>(c);
  }
  for (std::string_view name : {"tab-2", "net%", "\xC3\xA9t\xC3\xA9", "a.b#c"}) {
    auto tokens = QueryToken::tokenize(name, false);
    const auto& list = std::get<std::vector<QueryToken>>(tokens);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].isWord());
    EXPECT_EQ(list[0].text, name);
  }
}

}  // namespace
}  // namespace tsr
