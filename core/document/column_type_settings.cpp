/*
 * Reads the type or alignment setting given to a column; a column without an entry reads as
 * automatic, and the lookup adds nothing to the map.
 */
#include "core/document/document_model.h"

namespace tsr {

ColumnTypeSetting DocumentModel::columnTypeSetting(int64_t column) const {
  assertOnMain();
  const auto it = book_.typeSettings().find(column);
  return it == book_.typeSettings().end() ? ColumnTypeSetting::automatic : it->second;
}

ColumnAlignSetting DocumentModel::columnAlignSetting(int64_t column) const {
  assertOnMain();
  const auto it = book_.alignSettings().find(column);
  return it == book_.alignSettings().end() ? ColumnAlignSetting::automatic : it->second;
}

}  // namespace tsr
