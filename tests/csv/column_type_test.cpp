/*
 * Checks that column types and date orders convert to their stored names and back, and that
 * number, date and boolean columns use keys while text and empty ones do not.
 */
#include "core/csv/column_type.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

TEST(ColumnTypeTest, RawValuesRoundTrip) {
  const std::pair<ColumnType, const char*> types[] = {
      {ColumnType::text, "text"},       {ColumnType::number, "number"}, {ColumnType::date, "date"},
      {ColumnType::boolean, "boolean"}, {ColumnType::empty, "empty"},
  };
  for (const auto& [type, raw] : types) {
    EXPECT_EQ(rawValue(type), raw);
    EXPECT_EQ(columnTypeFromRawValue(raw), type);
  }
  // Matching is exact, so a capital letter is enough to be refused, and an unknown name gives
  // nullopt instead of a fallback type.
  EXPECT_EQ(columnTypeFromRawValue("Text"), std::nullopt);
  EXPECT_EQ(columnTypeFromRawValue("automatic"), std::nullopt);

  EXPECT_EQ(rawValue(DateOrder::dayMonth), "day_month");
  EXPECT_EQ(rawValue(DateOrder::monthDay), "month_day");
  EXPECT_EQ(dateOrderFromRawValue("day_month"), DateOrder::dayMonth);
  EXPECT_EQ(dateOrderFromRawValue("month_day"), DateOrder::monthDay);
  // The enumerator's own spelling is not a stored name.
  EXPECT_EQ(dateOrderFromRawValue("dayMonth"), std::nullopt);
}

TEST(ColumnTypeTest, KeyedTypes) {
  EXPECT_TRUE(usesKeys(ColumnType::number));
  EXPECT_TRUE(usesKeys(ColumnType::date));
  EXPECT_TRUE(usesKeys(ColumnType::boolean));
  EXPECT_FALSE(usesKeys(ColumnType::text));
  EXPECT_FALSE(usesKeys(ColumnType::empty));
}

}  // namespace
}  // namespace tsr
