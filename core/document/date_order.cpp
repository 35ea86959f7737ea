#include "core/document/document_model.h"

namespace tsr {

std::optional<DateOrder> DocumentModel::dateOrder(int64_t column) const {
  assertOnMain();
  const ColumnTypeInfo info = columnTypeInfo(column);
  if (info.type != ColumnType::date) return std::nullopt;
  if (info.decidedOrder) return info.decidedOrder;
  // A switch counts only while both readings fit the column.
  if (info.ambiguous) {
    if (const auto it = book_.overrides.find(column); it != book_.overrides.end()) return it->second;
  }
  return localeOrder_;
}

}  // namespace tsr
