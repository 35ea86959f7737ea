/*
 * Checks two things a document answers from its view state: the order of filter chips, and the
 * text of a cell addressed by its place on screen. Chips sort by the keys that the column's type
 * and date order give them, then by the locale's text order; a random run holds that sort against
 * a plainer reference. Cell reads pass through the hidden columns and the row list, and give an
 * empty text outside them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/document/chip_order.h"
#include "core/document/document_model.h"
#include "core/view/text_collation.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

// A number, an ambiguous date, a text, a yes/no and a month-day date column.
constexpr std::string_view kTyped =
    "amount,day,word,flag,us\n"
    "12,01/02/2024,pear,yes,01/13/2024\n"
    "7,03/04/2024,fig,no,02/14/2024\n"
    "n/a,05/06/2024,kiwi,yes,03/15/2024\n";

TEST(FilterValuesTest, ChipOrderFollowsTheColumnTypeInEachLocale) {
  struct Case {
    const char* locale;
    int64_t column;
    std::vector<std::string> values;
    std::vector<std::string> ordered;
  };
  // The values need not occur in the table, whose cells settle each column's type. In the first
  // case text order would put 10 before 9; the number keys reverse that, and n/a, having no key,
  // comes last. The dates in column 1 read both ways, so the locale decides, whereas 01/13 in
  // column 4 can only be month-day.
  const std::array<Case, 12> cases{{
      {"en_US", 0, {"10", "9", "n/a"}, {"9", "10", "n/a"}},
      {"de_DE", 0, {"10", "9", "n/a"}, {"9", "10", "n/a"}},
      // Equal keys fall back to the text order.
      {"en_US", 0, {"10.0", "10", "-3"}, {"-3", "10", "10.0"}},
      // Month-day in English: 5 February before 4 March.
      {"en_US", 1, {"03/04/2024", "02/05/2024"}, {"02/05/2024", "03/04/2024"}},
      // Day-month in German: 3 April before 2 May.
      {"de_DE", 1, {"02/05/2024", "03/04/2024"}, {"03/04/2024", "02/05/2024"}},
      {"en_US", 2, {"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}},
      {"de_DE", 2, {"Zebra", "\xC3\xA4pfel", "Apfel"}, {"Apfel", "\xC3\xA4pfel", "Zebra"}},
      {"en_US", 3, {"yes", "no", "maybe"}, {"no", "yes", "maybe"}},
      {"de_DE", 3, {"true", "maybe", "false"}, {"false", "true", "maybe"}},
      // 13/01 reads only as 13 January, in a month-day column too; 02/01 as
      // 1 February there.
      {"en_US", 4, {"02/01/2024", "13/01/2024", "x"}, {"13/01/2024", "02/01/2024", "x"}},
      {"en_US", 1, {}, {}},
      // A column past the document: no keys, text order.
      {"en_US", 9, {"b", "10", "9"}, {"10", "9", "b"}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " column " + std::to_string(c.column));
    ViewDocument v(kTyped, nullptr, icu::Locale(c.locale));
    EXPECT_EQ(v.document->orderedFilterValues(c.values, c.column), c.ordered);
  }
}

TEST(FilterValuesTest, TheDateOrderOfTheColumnDecidesAmbiguousDates) {
  ViewDocument v(kTyped);
  ASSERT_EQ(v.document->dateOrder(1), DateOrder::monthDay);  // the locale's
  v.book().setOverride(1, DateOrder::dayMonth);
  v.book().forgetCache();
  // Read day first these are 3 April and 2 May and stay as given; month first they would be 4
  // March and 5 February and change places.
  EXPECT_EQ(v.document->orderedFilterValues({"03/04/2024", "02/05/2024"}, 1),
            (std::vector<std::string>{"03/04/2024", "02/05/2024"}));
}

// Keyed values (NaN keys among them) against a reference that ranks every
// value by (has a real key, key, the text's rank in the locale, first place).
TEST(FilterValuesTest, RandomKeyedValuesSortAsAReferenceKeySays) {
  const TextCollation collation(icu::Locale("en_US"));
  const std::vector<std::string> words{"apple", "Apple", "banana", "\xC3\x89" "clair", "eclair",
                                       "zebra", "Zebra", "10", ""};
  std::mt19937_64 random(33);
  // Up to 11 values drawn from nine words and five real keys (-2 to 2) make ties common, and a
  // round can have no value at all.
  for (int round = 0; round < 300; ++round) {
    std::vector<KeyedValue> values;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      KeyedValue value{words[random() % words.size()], std::nullopt};
      switch (random() % 4) {
        case 0: break;
        case 1: value.key = std::numeric_limits<double>::quiet_NaN(); break;
        default: value.key = static_cast<double>(random() % 5) - 2; break;
      }
      values.push_back(value);
    }
    struct Ranked {
      int keyed;
      double key;
      int text;
      int place;
      std::string value;
    };
    std::vector<Ranked> reference;
    for (int i = 0; i < n; ++i) {
      const auto& value = values[static_cast<size_t>(i)];
      const bool keyed = value.key && !std::isnan(*value.key);
      int rank = 0;
      // Counts the words that collate before this one, which turns the locale's order into a plain
      // integer; words the locale holds equal get the same rank.
      for (const std::string& word : words) rank += collation.compare(word, value.text) < 0;
      // A missing key and a NaN both become group 1 with key 0. A NaN left in the tuple would
      // break the strict order std::sort relies on.
      reference.push_back({keyed ? 0 : 1, keyed ? *value.key : 0, rank, i, value.text});
    }
    // The place makes every tuple distinct, so the result is that of a stable sort though
    // std::sort is not one.
    std::sort(reference.begin(), reference.end(), [](const Ranked& a, const Ranked& b) {
      return std::tie(a.keyed, a.key, a.text, a.place) < std::tie(b.keyed, b.key, b.text, b.place);
    });
    std::vector<std::string> expected;
    for (const Ranked& r : reference) expected.push_back(r.value);
    EXPECT_EQ(chipOrder(values, collation), expected) << "round " << round;
  }
}

constexpr std::string_view kGrid =
    "a,b,c,d\n"
    "0a,0b,0c,0d\n"
    "1a,1b,1c,1d\n"
    "2a,2b,2c,2d\n";

TEST(ViewCellTest, ReadsThroughHiddenColumnsAndTheRowList) {
  ViewDocument v(kGrid);
  v.document->install(v.withSteps({ViewStep::hide(1)}), std::nullopt, false);
  v.settle();
  // Set after the install has settled, since a view with no sort or filter drops its row list.
  // View row 0 is now file row 2, and view row 1 is file row 0.
  v.book().setRows(std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t>{2, 0}));
  v.book().forgetCache();
  // Takes file coordinates: row 0, column d. On screen that is row 1, column 2, as b is hidden.
  v.editCell(0, 3, "edited");

  struct Case {
    int64_t row, column;
    std::string text;
    bool edited;
  };
  const std::array<Case, 9> cases{{
      {0, 0, "2a", false},
      {0, 1, "2c", false},  // the hidden b is skipped
      {1, 2, "edited", true},
      {1, 1, "0c", false},
      {2, 0, "", false},  // past the row list
      {0, 3, "", false},  // past the shown columns
      {-1, 0, "", false},
      {0, -1, "", false},
      {std::numeric_limits<int64_t>::max(), 0, "", false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    EXPECT_EQ(v.document->viewCell(c.row, c.column), c.text);
    EXPECT_EQ(v.document->viewCellEdited(c.row, c.column), c.edited);
  }
}

}  // namespace
}  // namespace tsr
