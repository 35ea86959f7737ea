/*
 * Orders a view's rows by one column in up to two awaited steps. A scan finds the type and keys;
 * if that type has no sortable keys, a second pass orders the texts. Both paths end in a
 * SortedColumn, from which rows() makes the list for the wanted direction.
 */
#include "core/view/column_order.h"

#include <optional>
#include <utility>

#include "core/view/key_sort.h"
#include "core/view/text_order.h"
#include "core/view/view_engine.h"

namespace tsr::ViewEngine {

// Text and empty columns give false and take the text path.
bool sortsByKey(ColumnType type) {
  return type == ColumnType::number || type == ColumnType::date || type == ColumnType::boolean;
}

Task<ColumnOrder> columnOrder(CSVTable table, Overlay overlay, int64_t column, bool ascending,
                              TextCollation collation, DateOrder localeOrder, Executor& executor) {
  const Task<ColumnData> scan =
      columnData(table, overlay, column, std::nullopt, std::nullopt, localeOrder, executor);
  ColumnData data = co_await scan;
  ColumnOrder result;
  result.type = data.info.type;
  if (sortsByKey(result.type)) {
    result.rows = rows(sortedColumn(data, overlay.rowCount(table)), ascending);
  } else {
    data = ColumnData();  // its keys are not needed while the texts are ordered
    const Task<SortedColumn> ordering = textOrder(table, overlay, column, collation, executor);
    const SortedColumn sorted = co_await ordering;
    result.rows = rows(sorted, ascending);
  }
  co_return result;
}

}  // namespace tsr::ViewEngine
