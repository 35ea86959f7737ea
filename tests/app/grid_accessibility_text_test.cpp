/*
 * Pins the exact wording built for cells, headers, the sort button and the table as a whole, plus
 * the sort state of a header.
 */
#include "core/app/grid_accessibility_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsr {
namespace {

using G = GridAccessibilityText;

// Indexes come in counted from zero and are spoken from one, so header index 9999 reads as column
// 10000. An empty cell value adds no separator: an edited empty cell is "edited", not ", edited".
TEST(GridAccessibilityTextTest, LabelsAndValues) {
  // The row total follows the locale: 1234 gives 1,234 here and 1.234 for German.
  const icu::Locale us("en_US");
  const icu::Locale de("de_DE");
  const std::vector<std::pair<std::string, std::string>> texts = {
      {G::cellLabel("Price", 0), "Price, row 1"},
      {G::cellLabel("", 1233), ", row 1234"},  // no grouping in the row number
      {G::headerLabel("Price", 2), "Price, column 3"},
      {G::headerLabel("a, b", 9999), "a, b, column 10000"},
      {G::cellValue("", true), "edited"},
      {G::cellValue("7", true), "7, edited"},
      {G::cellValue("7", false), "7"},
      {G::cellValue("", false), ""},
      {G::sortButtonLabel("Name"), "Sort Name"},
      {G::sortButtonLabel(""), "Sort "},
      {G::tableLabel("orders.csv", 1, us), "orders.csv, 1 row"},
      {G::tableLabel("orders.csv", 0, us), "orders.csv, 0 rows"},
      {G::tableLabel("orders.csv", 1234, us), "orders.csv, 1,234 rows"},
      {G::tableLabel("orders.csv", 1234, de), "orders.csv, 1.234 rows"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
  // An unsorted header has no value, which differs from an empty one.
  EXPECT_EQ(G::headerValue(SortIconState::none), std::nullopt);
  EXPECT_EQ(G::headerValue(SortIconState::ascending), "sorted ascending");
  EXPECT_EQ(G::headerValue(SortIconState::descending), "sorted descending");
}

}  // namespace
}  // namespace tsr
