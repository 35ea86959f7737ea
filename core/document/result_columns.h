#pragma once

// The column choices a query result carries from its source, one entry per
// result column in result order, and how they enter the view book of the
// result's document.

#include <optional>
#include <vector>

#include "core/csv/column_type.h"
#include "core/document/view_book.h"
#include "core/view/column_settings.h"

namespace tsr {

struct ResultColumns {
  std::vector<ColumnType> types;
  std::vector<ColumnTypeSetting> typeSettings;
  std::vector<ColumnAlignSetting> alignSettings;
  std::vector<std::optional<DateOrder>> dateOrders;

  // Writes kept types (all but empty), type and align settings (all but
  // automatic) and the date orders of date columns into the book; other
  // entries stay. The detected number kinds are forgotten only when a kept
  // type or a type setting was written, as only those change a column's type.
  void apply(ViewBook& to) const;

  bool operator==(const ResultColumns&) const = default;
};

}  // namespace tsr
