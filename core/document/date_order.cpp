/*
 * Decides whether a date column is read day first or month first, and lets the user flip that
 * while its values allow both readings. dateOrder settles the order, and dateOrderNotice and
 * dateOrderColumns build on it to find the columns that carry a notice. switchDateOrder asks both
 * again, then installs the flipped order as an undoable view step.
 */
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/view_texts.h"

namespace tsr {

std::optional<DateOrder> DocumentModel::dateOrder(int64_t column) const {
  assertOnMain();
  const ColumnTypeInfo info = columnTypeInfo(column);
  if (info.type != ColumnType::date) return std::nullopt;
  // An order the values settle wins even over a switch the book still holds for the column.
  if (info.decidedOrder) return info.decidedOrder;
  // A switch counts only while both readings fit the column.
  if (info.ambiguous) {
    if (const auto it = book_.overrides().find(column); it != book_.overrides().end()) return it->second;
  }
  return book_.localeOrder();
}

std::optional<std::string> DocumentModel::dateOrderNotice(int64_t column) const {
  assertOnMain();
  const ColumnTypeInfo info = columnTypeInfo(column);
  if (info.type != ColumnType::date || !info.ambiguous) return std::nullopt;
  const std::optional<DateOrder> order = dateOrder(column);
  if (!order) return std::nullopt;
  return noticeText(*order);
}

std::vector<int64_t> DocumentModel::dateOrderColumns() const {
  assertOnMain();
  std::vector<int64_t> columns;
  const int64_t count = columnCount();
  for (int64_t column = 0; column < count; ++column) {
    if (dateOrderNotice(column)) columns.push_back(column);
  }
  return columns;
}

Task<void> DocumentModel::switchDateOrder(int64_t column) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  const std::optional<DateOrder> order = dateOrder(column);
  // A column with a decided order has an order but no notice, so both are asked: there is nothing
  // to switch when one reading fits.
  if (!order || !dateOrderNotice(column)) co_return;
  const DateOrder next = *order == DateOrder::dayMonth ? DateOrder::monthDay : DateOrder::dayMonth;
  services_.telemetry->track("date_order_switched", {{"to", std::string(rawValue(next))}});
  std::map<int64_t, DateOrder> overrides = book_.overrides();
  overrides[column] = next;
  // Taken before install changes the book. The new order sits in a separate map until then, so
  // undo returns to the old one.
  pushViewUndo("date_order", book_.undoSnapshot());
  const ViewSnapshot snapshot{book_.steps(),         std::move(overrides), book_.typeSettings(),
                              book_.alignSettings(), book_.kindPicks(),      nullptr,
                              false};
  if (std::optional<Task<void>> job = install(snapshot, std::nullopt, false)) co_await *job;
}

}  // namespace tsr
