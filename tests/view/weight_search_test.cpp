#include "core/view/weight_search.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/usearch.h>

namespace tsr {
namespace {

using ViewEngine::WeightSearch;

// StringSearch's own answer, read as the filters read it: the first match
// for contains and starts with (at 0), the last for ends with (reaching the end).
bool searchedByICU(const TextCollation& collation, const std::string& needle, const std::string& text,
                   Comparison comparison) {
  std::unique_ptr<icu::Collator> collator = collation.cloneCollator();
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
  EXPECT_NE(rules, nullptr);
  const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(needle);
  const icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(text);
  if (haystack.isEmpty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(pattern, haystack, rules, nullptr, status);
  EXPECT_TRUE(U_SUCCESS(status)) << needle;
  if (comparison == Comparison::endsWith) {
    const int32_t at = search.last(status);
    return at != USEARCH_DONE && at + search.getMatchedLength() == haystack.length();
  }
  const int32_t at = search.first(status);
  return at != USEARCH_DONE && (comparison != Comparison::startsWith || at == 0);
}

// Pieces of cells: plain and accented letters in both cases, ß and ss,
// ligatures, letters with combining marks, ignorable and fullwidth
// characters, the letters of contractions, spaces and punctuation.
constexpr std::array<const char*, 52> kPieces = {
    "a", "A", "b", "c", "C", "h", "H", "s", "S", "e", "E", "o", "u", "z", "y", "i", "j", "l",
    "é", "É", "è", "ü", "Ü", "ö", "Ö", "å", "Å", "ä", "ø", "æ", "Æ", "œ", "ñ", "č", "ř", "š",
    "ß", "ss", "ĳ", "ﬁ", "ẞ",
    "e\xCC\x81", "u\xCC\x88", "\xCC\x8C",  // e + acute, u + diaeresis, a lone caron
    "\xC2\xAD", "\xE2\x80\x8B",             // soft hyphen, zero width space
    "Ａ", "ｂ", " ", "-", "1", "ch",
};

std::string randomText(std::mt19937& random, size_t most) {
  std::string text;
  const size_t length = 1 + random() % most;
  for (size_t i = 0; i < length; ++i) text += kPieces[random() % kPieces.size()];
  return text;
}

TEST(WeightSearchTest, AnswersAsStringSearchDoesOnRandomCells) {
  constexpr std::array<Comparison, 3> kSearches = {Comparison::contains, Comparison::startsWith,
                                                   Comparison::endsWith};
  for (const char* name : {"en_US", "de_DE", "sv_SE", "cs_CZ"}) {
    const TextCollation collation{icu::Locale(name)};
    std::mt19937 random(7);
    WeightSearch::Buffers buffers;
    int answered = 0;
    for (int round = 0; round < 10000; ++round) {
      const std::string cell = randomText(random, 7);
      // Half the needles are pieces of the cell, so that matches are common.
      std::string needle = randomText(random, 3);
      if (round % 2 == 0 && cell.size() > 1) {
        const size_t from = random() % cell.size();
        needle = cell.substr(from, 1 + random() % (cell.size() - from));
      }
      const auto search = WeightSearch::make(collation, needle);
      if (!search) continue;
      for (const Comparison comparison : kSearches) {
        const auto found = search->finds(cell, comparison, buffers);
        if (!found) continue;
        ++answered;
        EXPECT_EQ(*found, searchedByICU(collation, needle, cell, comparison))
            << name << " needle '" << needle << "' cell '" << cell << "' comparison "
            << static_cast<int>(comparison);
      }
    }
    // The weights answer most cells of a locale that has a table.
    if (collation.table()) {
      EXPECT_GT(answered, 1000) << name;
    }
  }
}

TEST(WeightSearchTest, LeavesCharactersOutsideTheTableToStringSearch) {
  const TextCollation collation{icu::Locale("en_US")};
  ASSERT_NE(collation.table(), nullptr);
  const auto search = WeightSearch::make(collation, "ab");
  ASSERT_TRUE(search);
  WeightSearch::Buffers buffers;
  for (const char* cell : {"a\xCC\x81" "b", "Ａb", "ab\xE2\x80\x8B", "\xFF" "ab"})
    EXPECT_EQ(search->finds(cell, Comparison::contains, buffers), std::nullopt) << cell;
  EXPECT_EQ(search->finds("xAB", Comparison::contains, buffers), true);
  // A needle of ignorable characters alone, or with one outside the table, has no search.
  EXPECT_FALSE(WeightSearch::make(collation, "\xC2\xAD").has_value());
  EXPECT_FALSE(WeightSearch::make(collation, "aＡ").has_value());
}

}  // namespace
}  // namespace tsr
