/*
 * Copies a result's column choices into a view book, using each entry's position as its column
 * key.
 */
#include "core/document/result_columns.h"

#include <cstdint>

namespace tsr {

void ResultColumns::apply(ViewBook& to) const {
  bool typesWritten = false;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == ColumnType::empty) continue;
    to.setKeptType(static_cast<int64_t>(i), types[i]);
    typesWritten = true;
  }
  for (size_t i = 0; i < typeSettings.size(); ++i) {
    if (typeSettings[i] == ColumnTypeSetting::automatic) continue;
    to.setTypeSetting(static_cast<int64_t>(i), typeSettings[i]);
    typesWritten = true;
  }
  if (typesWritten) to.forgetDetectedKinds();
  for (size_t i = 0; i < alignSettings.size(); ++i) {
    if (alignSettings[i] == ColumnAlignSetting::automatic) continue;
    to.setAlignSetting(static_cast<int64_t>(i), alignSettings[i]);
  }
  // The type at the same index decides: if of two types only the second is date, an order at 1 is
  // written, and those at 0 and 2 are skipped.
  for (size_t i = 0; i < dateOrders.size(); ++i) {
    if (!dateOrders[i] || i >= types.size() || types[i] != ColumnType::date) continue;
    to.setOverride(static_cast<int64_t>(i), *dateOrders[i]);
  }
}

}  // namespace tsr
