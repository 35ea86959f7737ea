#include "core/query/query_table.h"

#include <numeric>

#include "core/foundation/app_error.h"

namespace tsr {

std::vector<uint32_t> QuerySnapshot::allRows() const {
  if (rowCount >= kRowLimit) throw AppError::outOfRange();
  std::vector<uint32_t> rows(static_cast<size_t>(rowCount));
  std::iota(rows.begin(), rows.end(), uint32_t{0});
  return rows;
}

int64_t QueryTable::rowCount() const {
  return rows ? static_cast<int64_t>(rows->size()) : snapshot.rowCount;
}

std::string QueryTable::cell(int64_t row, int64_t column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  const int64_t snapshotRow = rows ? int64_t{(*rows)[static_cast<size_t>(row)]} : row;
  return snapshot.table.cell(snapshotRow, columns[static_cast<size_t>(column)], snapshot.overlay);
}

}  // namespace tsr
