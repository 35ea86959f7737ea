#pragma once

// A running summary of a column's classified cells that narrows the types the
// column can still have. Tallies of consecutive chunks of rows merge, in row
// order, into the tally of all their cells, so columns can be scanned in
// parallel.

#include <cstdint>
#include <optional>

#include "core/csv/cell_class.h"
#include "core/csv/column_type.h"

namespace tsr {

struct TypeTally {
  int64_t values = 0;
  bool number = true;
  bool date = true;
  bool boolean = true;
  bool dayMonth = true;
  bool monthDay = true;
  bool sawDayMonthForm = false;
  bool percent = true;
  int64_t exponents = 0;
  int64_t fractions = 0;
  int64_t shortFractions = 0;
  int64_t symbols = 0;
  CurrencySymbol currency = CurrencySymbol::none;
  int64_t codes = 0;
  int64_t integerWidth = 0;
  int64_t fractionWidth = 0;

  void add(const CellClass& cell);
  void merge(const TypeTally& other);

  ColumnType decidedType() const;
  // Only for a date column that saw day/month dates and can read them one way only.
  std::optional<DateOrder> decidedOrder() const;
  // A date column whose day/month dates all read both ways.
  bool isAmbiguous() const;

  bool operator==(const TypeTally&) const = default;
};

struct ColumnTypeInfo {
  ColumnType type = ColumnType::text;
  std::optional<DateOrder> decidedOrder;
  bool ambiguous = false;

  ColumnTypeInfo() = default;
  ColumnTypeInfo(ColumnType type, std::optional<DateOrder> decidedOrder, bool ambiguous)
      : type(type), decidedOrder(decidedOrder), ambiguous(ambiguous) {}
  // The information of a column of the given type; a date column takes its
  // order from the tally even when the tally itself decides another type.
  ColumnTypeInfo(const TypeTally& tally, ColumnType type);

  bool operator==(const ColumnTypeInfo&) const = default;
};

}  // namespace tsr
