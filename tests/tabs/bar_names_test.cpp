#include "core/tabs/bar_names.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/foundation/utf8.h"
#include "core/query/query_token.h"
#include "core/query/quick_parser.h"

namespace tsr {
namespace {

// The one token a written name reads back as, strictly.
std::variant<QueryToken, std::string> onlyToken(const std::string& written) {
  auto tokenized = QueryToken::tokenize(written, false);
  if (auto* error = std::get_if<QueryError>(&tokenized)) return "fails: " + error->message();
  const auto& tokens = std::get<std::vector<QueryToken>>(tokenized);
  if (tokens.size() != 1) return std::to_string(tokens.size()) + " tokens";
  return tokens.front();
}

TEST(BarNamesTest, TheTwoFormsOfNamedExamples) {
  struct Case {
    std::string_view name;
    std::string_view bar;
    std::string_view query;
  };
  const std::array<Case, 18> cases = {{
      {"Amount", "Amount", "Amount"},
      {"Unit price", "\"Unit price\"", "\"Unit price\""},
      {"order", "\"order\"", "\"order\""},
      {"Between", "\"Between\"", "\"Between\""},
      {"e-mail", "\"e-mail\"", "e-mail"},
      {"", "\"\"", "\"\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"_id", "_id", "_id"},
      {"2024", "2024", "2024"},
      {"net%", "\"net%\"", "net%"},
      // é written as e and a combining acute: one letter.
      {"caf" "e\xCC\x81", "caf" "e\xCC\x81", "caf" "e\xCC\x81"},
      // "_" with a mark on it is no longer the cluster "_".
      {"a_\xCC\x81", "\"a_\xCC\x81\"", "a_\xCC\x81"},
      // Roman numeral twelve and Arabic-Indic three have a Numeric_Type.
      {"\xE2\x85\xAB", "\xE2\x85\xAB", "\xE2\x85\xAB"},
      {"\xD9\xA3", "\xD9\xA3", "\xD9\xA3"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      // A prepended letter takes the following space into its cluster; the
      // name still needs quotes.
      {"\xE0\xB5\x8E x", "\"\xE0\xB5\x8E x\"", "\"\xE0\xB5\x8E x\""},
      {"x\xE2\x89\xA4y", "\"x\xE2\x89\xA4y\"", "\"x\xE2\x89\xA4y\""},
      {"\xE6\x97\xA5\xE4\xBB\x98", "\xE6\x97\xA5\xE4\xBB\x98", "\xE6\x97\xA5\xE4\xBB\x98"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(barName(c.name), c.bar) << c.name;
    EXPECT_EQ(queryName(c.name), c.query) << c.name;
  }
}

TEST(BarNamesTest, BadBytesBecomeReplacementCharactersInQuotes) {
  const std::string written = barName("a\xFF" "b");
  EXPECT_TRUE(isValidUTF8(written));
  EXPECT_EQ(written, "\"a\xEF\xBF\xBD" "b\"");
}

// Names made of the pieces that decide between the forms.
std::string randomName(std::mt19937& random) {
  static const std::array<std::string_view, 34> kPieces = {
      "a", "Z", "x", "7", "0", "_", "-", " ", "  ", "\t", "\n", "\"", "'", "\"\"", ",", "(",
      ")", "*", "=", "!", "<", ">", "+", "/", "\xE2\x89\xA0", "\xE2\x89\xA5", "%", ".",
      "\xCC\x81",                  // a combining acute, after anything
      "e\xCC\x81",                 // a decomposed é
      "\xC3\xA9",                  // a composed é
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // a thumb with a skin tone
      "\xC2\xA0",                  // a no-break space
      "\xE2\x85\xAB"};             // Roman numeral twelve
  static const std::array<std::string_view, 8> kReserved = {"select", "ORDER", "Where", "by",
                                                           "asc",    "Desc",  "nOt",   "between"};
  std::uniform_int_distribution<int> kind(0, 9);
  if (kind(random) == 0) return std::string(kReserved[static_cast<size_t>(random()) % kReserved.size()]);
  std::uniform_int_distribution<int> length(0, 6);
  std::string name;
  for (int i = length(random); i > 0; --i) name += kPieces[static_cast<size_t>(random()) % kPieces.size()];
  return name;
}

TEST(BarNamesTest, EitherFormReadsBackAsTheNameAndBareBarIsBareQuery) {
  std::mt19937 random(53);
  int bareBar = 0;
  int bareQuery = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string name = randomName(random);
    for (const std::string& written : {barName(name), queryName(name)}) {
      const auto token = onlyToken(written);
      ASSERT_TRUE(std::holds_alternative<QueryToken>(token))
          << "name [" << name << "] written [" << written << "]: " << std::get<std::string>(token);
      EXPECT_EQ(std::get<QueryToken>(token).text, name) << written;
    }
    if (barName(name) == name) {
      ++bareBar;
      EXPECT_EQ(queryName(name), name) << name;
    }
    if (queryName(name) == name) ++bareQuery;
  }
  // The rounds met both forms bare and quoted.
  EXPECT_GT(bareBar, 50);
  EXPECT_GT(bareQuery, bareBar);
  EXPECT_LT(bareQuery, 4000);
}

}  // namespace
}  // namespace tsr
