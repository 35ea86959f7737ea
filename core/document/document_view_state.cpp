/*
 * Builds the state that describes a document's current view and keeps it in the book. view()
 * answers a copy of the kept state and builds one only when the book holds none. The build sorts
 * step indexes by kind and marks hidden columns in one walk, then derives chips, shown columns,
 * counts and the count label from the result. Both methods belong on the main thread.
 */
#include <cassert>

#include "core/document/document_model.h"

namespace tsr {

ViewState DocumentModel::view() {
  assertOnMain();
  if (!book_.cache()) book_.keepCache(makeViewState());
  return *book_.cache();
}

ViewState DocumentModel::makeViewState() const {
  assertOnMain();
  const int64_t sheetColumns = columnCount();
  const int64_t sheetRows = rowCount();

  ViewState state;
  const std::vector<ViewStep>& steps = *book_.steps();
  state.steps = steps;
  std::vector<int64_t> filters;
  std::vector<int64_t> sorts;
  std::vector<int64_t> hides;
  std::vector<bool> hidden(static_cast<size_t>(sheetColumns), false);
  bool anyHidden = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const ViewStep& step = steps[i];
    switch (step.op()) {
      case ViewOp::filter: filters.push_back(static_cast<int64_t>(i)); break;
      case ViewOp::sort: sorts.push_back(static_cast<int64_t>(i)); break;
      case ViewOp::hide: {
        hides.push_back(static_cast<int64_t>(i));
        // A hide step past the sheet's columns hides nothing but keeps its chip.
        const int64_t column = std::get<ViewStep::Hide>(step.step).column;
        if (column >= 0 && column < sheetColumns) {
          // Two hide steps on one column mark it once, though each keeps its own chip.
          hidden[static_cast<size_t>(column)] = true;
          anyHidden = true;
        }
        break;
      }
    }
  }
  // Chips run filters, sorts, hides, each group in step order: steps sort, hide, filter, sort give
  // the indexes 2, 0, 3, 1.
  state.chipSteps = std::move(filters);
  state.chipSteps.insert(state.chipSteps.end(), sorts.begin(), sorts.end());
  state.chipSteps.insert(state.chipSteps.end(), hides.begin(), hides.end());

  if (!state.chipSteps.empty()) {
    const std::vector<std::string> names = columnNames();
    const ViewChip::ValueOrder valueOrder = [this](const std::vector<std::string>& values,
                                                   int64_t column) {
      return orderedFilterValues(values, column);
    };
    state.chips.reserve(state.chipSteps.size());
    for (int64_t index : state.chipSteps) {
      const ViewStep& step = steps[static_cast<size_t>(index)];
      state.chips.push_back(ViewChip{step.op(), ViewChip::labelFor(step, names, valueOrder)});
    }
  }

  // The column list stays unset unless a column is really hidden, and the count then falls back to
  // the sheet's. Hiding column 1 of 4 lists 0, 2, 3; hiding all gives an empty list and a count of
  // 0.
  if (anyHidden) {
    std::vector<int64_t> shown;
    shown.reserve(static_cast<size_t>(sheetColumns));
    for (int64_t column = 0; column < sheetColumns; ++column) {
      if (!hidden[static_cast<size_t>(column)]) shown.push_back(column);
    }
    state.columns = std::move(shown);
  }
  state.rows = book_.rows();
  state.rowCount = book_.rows() ? static_cast<int64_t>(book_.rows()->size()) : sheetRows;
  state.columnCount = state.columns ? static_cast<int64_t>(state.columns->size()) : sheetColumns;
  state.needsReapply = book_.needsReapply();
  // The label depends on steps, not on a row list, so a view that only hides columns gets one too,
  // with the same number on both sides.
  if (!state.steps.empty()) {
    state.rowCountLabel = ViewState::countText(state.rowCount, services_.locale) + " of " +
                          ViewState::countText(sheetRows, services_.locale);
  }
  return state;
}

}  // namespace tsr
