/*
 * Checks two lookups without any scan or setter: the order a date column is read in, and the type
 * and alignment settings of a column. The tests put their values straight into the book and read
 * them back through the document. This isolates the rules for which source wins from the work that
 * normally fills the book.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using testing::ViewDocument;

// A column whose stored data carries the given type information.
void storeInfo(ViewDocument& v, int64_t column, ColumnTypeInfo info) {
  // Only the type information is filled in. It stands in for what a scan would have found, so the
  // text of the table plays no part.
  auto data = std::make_shared<ColumnData>();
  data->info = info;
  v.book().setData(column, std::move(data));
}

// For a date column, an order decided by its values comes first, then an override if the column is
// ambiguous, then the locale's order. Other types have no order, even with an override.
TEST(DateOrderTest, TheOrderAColumnIsReadIn) {
  struct Case {
    const char* what;
    ColumnTypeInfo info;
    std::optional<DateOrder> override;
    std::optional<DateOrder> order;
  };
  const std::array<Case, 6> cases = {{
      {"decided wins over a switch", {ColumnType::date, DateOrder::dayMonth, false}, DateOrder::monthDay,
       DateOrder::dayMonth},
      {"ambiguous without a switch: the locale's", {ColumnType::date, std::nullopt, true}, std::nullopt,
       DateOrder::monthDay},
      {"ambiguous and switched", {ColumnType::date, std::nullopt, true}, DateOrder::dayMonth,
       DateOrder::dayMonth},
      {"no day/month dates: the switch is ignored", {ColumnType::date, std::nullopt, false},
       DateOrder::dayMonth, DateOrder::monthDay},
      {"text", {ColumnType::text, std::nullopt, false}, DateOrder::dayMonth, std::nullopt},
      {"number", {ColumnType::number, std::nullopt, false}, std::nullopt, std::nullopt},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewDocument v("a,b\n1,2\n");  // en_US: month before day
    ASSERT_EQ(v.document->localeOrder(), DateOrder::monthDay);
    // Column 1 holds the number 2. The stored information outranks that, which lets one table
    // serve every case.
    storeInfo(v, 1, c.info);
    if (c.override) v.book().setOverride(1, *c.override);
    EXPECT_EQ(v.document->dateOrder(1), c.order);
  }
}

TEST(DateOrderTest, SettingsReadTheBookElseAutomatic) {
  ViewDocument v("a,b,c\n1,2,3\n");
  v.book().setTypeSetting(1, ColumnTypeSetting::date);
  v.book().setAlignSetting(2, ColumnAlignSetting::left);
  EXPECT_EQ(v.document->columnTypeSetting(0), ColumnTypeSetting::automatic);
  EXPECT_EQ(v.document->columnTypeSetting(1), ColumnTypeSetting::date);
  EXPECT_EQ(v.document->columnAlignSetting(2), ColumnAlignSetting::left);
  // Column 1 has a type setting but no alignment setting: the two are kept apart, and one does not
  // imply the other.
  EXPECT_EQ(v.document->columnAlignSetting(1), ColumnAlignSetting::automatic);
  // A column outside the table answers automatic like one without a setting, so callers need no
  // range check first.
  EXPECT_EQ(v.document->columnTypeSetting(9), ColumnTypeSetting::automatic);
}

}  // namespace
}  // namespace tsr
