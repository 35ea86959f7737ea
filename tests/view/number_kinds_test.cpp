/*
 * Checks how number columns get their kinds from names and cell contents, and how names split into
 * words. Helpers classify the cells one by one into a tally, so detection gets a name, a number
 * flag and that tally for each column. It takes the whole table at once because one column can
 * settle another's kind, as a money column does for a price column. The later tests call the word
 * splitting, the p-value rule and the raw-value conversions directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/view/number_kinds.h"

namespace tsr {
namespace {

using Kinds = std::vector<std::optional<NumberKind>>;

// The number flag comes from the caller and is not worked out from the cells, so a case can pair
// any cells with either type of column.
NumberKinds::Column column(std::string name, bool isNumber, std::vector<std::string> cells) {
  NumberKinds::Column made;
  made.name = std::move(name);
  made.isNumber = isNumber;
  for (const std::string& cell : cells) made.tally.add(CellClass(cell));
  return made;
}

NumberKinds::Column numbers(std::string name, std::vector<std::string> cells) {
  return column(std::move(name), true, std::move(cells));
}

NumberKinds::Column texts(std::string name, std::vector<std::string> cells) {
  return column(std::move(name), false, std::move(cells));
}

constexpr auto money = NumberKind::money;
constexpr auto price = NumberKind::price;
constexpr auto count = NumberKind::count;
constexpr auto scientific = NumberKind::scientific;
constexpr auto asWritten = NumberKind::asWritten;

TEST(NumberKindsTest, DetectionOverTablesOfColumns) {
  struct Case {
    const char* what;
    std::vector<NumberKinds::Column> columns;
    // One entry per column, in the same order; a text column expects nullopt.
    Kinds expected;
  };
  // Several cases sit on either side of a limit. Three currency codes out of three count, while
  // two of three (67%) fall short of 90%; an exponent in 3 of 5 cells (60%) is enough and in 2 of
  // 5 (40%) is not. Others fix which rule wins: "Total qty" has a count word, an amount word and a
  // $ cell, and the count word decides.
  const std::vector<Case> cases = {
      {"a price beside money, a count",
       {numbers("Fee", {"1.50", "2.25"}), numbers("Unit price", {"3.5", "4.25"}),
        numbers("Qty", {"1", "2"})},
       {money, price, count}},
      {"a lone price column is as written",
       {numbers("Price", {"1.50", "2.25"}), texts("Name", {"a", "b"})},
       {asWritten, std::nullopt}},
      {"a lone money column named price stays money",
       {numbers("Price", {"$1.50", "$2.25"})},
       {money}},
      {"p and value are scientific whatever the values",
       {numbers("p value", {"1.50", "2.25"}), numbers("pValue", {"0.04", "0.5"}),
        numbers("P_VALUE", {"1", "2"})},
       {scientific, scientific, scientific}},
      {"amount words come before the p-value rule",
       {numbers("pvalue total", {"1.50", "2.25"})},
       {money}},
      {"count words come before amount words",
       {numbers("Total qty", {"$1.50", "2"})},
       {count}},
      {"a currency-code column makes fractions money",
       {texts("Currency", {"USD", "EUR", "GBP"}), numbers("Value", {"12.5", "7.25"})},
       {std::nullopt, money}},
      {"fewer than 90% codes do not",
       {texts("Currency", {"USD", "EUR", "pounds"}), numbers("Value", {"12.5", "7.25"})},
       {std::nullopt, asWritten}},
      {"codes beside whole numbers do not either",
       {texts("Currency", {"USD", "EUR"}), numbers("Value", {"12", "7"})},
       {std::nullopt, asWritten}},
      {"3 of 5 with an exponent are scientific",
       {numbers("Reading", {"1.2e-5", "3.4e-5", "5e-6", "1", "2"})},
       {scientific}},
      {"2 of 5 are not",
       {numbers("Reading", {"1.2e-5", "3.4e-5", "5", "1", "2"})},
       {asWritten}},
      {"only long fractions are scientific",
       {numbers("Reading", {"0.123456", "1.000001"})},
       {scientific}},
      {"one short fraction is enough to not be",
       {numbers("Reading", {"0.123456", "1.5"})},
       {asWritten}},
      {"currency symbols make money",
       {numbers("Paid", {"$3", "4"})},
       {money}},
      {"an FX rate beside a balance is a price; a rate count stays a count",
       {numbers("FXRate", {"1.1", "1.2"}), numbers("Balance", {"5", "6"}),
        numbers("rate count", {"3", "4"})},
       {price, money, count}},
      {"a scientific price word column beside money is a price",
       {numbers("rates", {"1.5e-7", "2e-7"}), numbers("Cost", {"1", "2"})},
       {price, money}},
      {"a text column named fee has no kind",
       {texts("Fee", {"a", "b"}), numbers("Amount2", {"1", "2"})},
       {std::nullopt, money}},
      {"no columns", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberKinds::detect(c.columns), c.expected) << c.what;
  }
}

TEST(NumberKindsTest, WordsOfNames) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
  };
  // A word ends where lower case turns to upper, between letters and digits, and before the last
  // capital of a run that a small letter follows, so FXRate gives fx and rate. Other characters
  // separate words and are dropped. Words are lower-cased, not case-folded: ß stays ß instead of
  // becoming ss, and the Σ that ends a word becomes ς.
  const std::vector<Case> cases = {
      {"unitPrice", {"unit", "price"}},
      {"FXRate", {"fx", "rate"}},
      {"PValue", {"p", "value"}},
      {"price2", {"price", "2"}},
      {"p-value", {"p", "value"}},
      {"p_value", {"p", "value"}},
      {"Unit price (USD)", {"unit", "price", "usd"}},
      {"  Total / net %", {"total", "net"}},
      {"ABC", {"abc"}},
      {"A", {"a"}},
      {"x2y", {"x", "2", "y"}},
      {"Q3Revenue", {"q", "3", "revenue"}},
      {"ÉtéTotal", {"été", "total"}},
      {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}},  // a combining accent stays in its word
      {"Straße", {"straße"}},
      {"MÜNZEN", {"münzen"}},
      {"ΟΔΟΣ", {"οδος"}},
      {"prix_unitaire", {"prix", "unitaire"}},
      {"٣٤price", {"٣٤", "price"}},
      {"", {}},
      {"---", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberKinds::words(c.name), c.words) << c.name;
  }
}

// An ASCII name splits as the break iterator splits it: a middle dot at the
// end (no letter, no word) sends the same name down the Unicode road.
TEST(NumberKindsTest, AsciiNamesSplitAsTheCharacterRoadSplitsThem) {
  std::mt19937 random(49);
  // Holds both \r and \n, so a name can contain the pair, which Unicode breaking treats as one
  // character.
  const std::string alphabet = "aZq9X0b_ -\r\n\t.(AbCDe)xYz7\x01\x7f";
  for (int i = 0; i < 2000; ++i) {
    std::string name;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
    EXPECT_EQ(NumberKinds::words(name), NumberKinds::words(name + "\xC2\xB7")) << name;
  }
}

// Takes words that are already split. Both forms are needed because "pvalue" has no change of case
// and stays one word, while "pValue" becomes p and value. Those two must be neighbours in that
// order; other words may come before them.
TEST(NumberKindsTest, PValueNames) {
  EXPECT_TRUE(NumberKinds::isPValueName({"pvalue"}));
  EXPECT_TRUE(NumberKinds::isPValueName({"adj", "p", "value"}));
  EXPECT_FALSE(NumberKinds::isPValueName({"value", "p"}));
  EXPECT_FALSE(NumberKinds::isPValueName({"p", "adj", "value"}));
  EXPECT_FALSE(NumberKinds::isPValueName({"p"}));
}

// The text form is as_written, not the enumerator's spelling, and case matters; a text that
// matches nothing gives nullopt instead of a default kind.
TEST(NumberKindsTest, RawValuesMatchExactly) {
  EXPECT_EQ(numberKindFromRawValue("as_written"), asWritten);
  EXPECT_EQ(rawValue(NumberKind::asWritten), "as_written");
  EXPECT_EQ(numberKindFromRawValue("Money"), std::nullopt);
  EXPECT_EQ(numberKindFromRawValue("asWritten"), std::nullopt);
}

}  // namespace
}  // namespace tsr
