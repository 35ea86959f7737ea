#pragma once

// Selection sizes, cell references and the text of copied cells: functions
// of values only, for background work and any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/document/document_values.h"
#include "core/drafts/overlay.h"
#include "core/view/view_state.h"

namespace tsr {

// The selected cells the view shows: each axis clipped to 0 and to the
// view's count; INT64_MAX when the product does not fit.
int64_t cellCount(const GridSelection& of, const ViewState& in);

// The tab-separated text of view rows and columns, clipped to what the view
// shows (empty when nothing is left): stored texts, edited ones first; a
// value holding a tab, a line break or a quote is quoted with its quotes
// doubled. The lists are the view's; absent, every row or column in order.
std::string clipboardText(ClosedRange rows, ClosedRange columns, const CSVTable& table,
                          const Overlay& overlay, const RowList& shownRows,
                          const std::optional<std::vector<int64_t>>& shownColumns);

// The column's letter name then the row number from 1: A1, AB10. Negative
// positions count as 0.
std::string cellReference(int64_t row, int64_t column);

// Orders indexes (each in 0 ..< keys.size()) by keys[index], ascending;
// equal keys keep their order, so the result depends only on the input.
void sortIndexes(std::vector<int64_t>& indexes, const std::vector<int64_t>& keys);

}  // namespace tsr
