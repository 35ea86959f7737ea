/*
 * Shows the first 200 records of a file being read, and aligns a column by its setting alone:
 * right gives trailing, while a missing entry or another setting gives leading.
 */
#include "core/document/document_model.h"

namespace tsr {

void DocumentModel::showPreview(const CSVFile& file) {
  CSVTable preview = file.preview(200);
  if (isUntitled_ && minimumSize_) preview = preview.sheet(minimumSize_->rows, minimumSize_->columns);
  setTable(std::move(preview));
  invalidateViewData();
  setPhase(DocumentPhase::preview());
}

ColumnAlignment DocumentModel::typeAlignment(int64_t column) const {
  const auto setting = book_.alignSettings.find(column);
  if (setting != book_.alignSettings.end() && setting->second == ColumnAlignSetting::right) {
    return ColumnAlignment::trailing;
  }
  return ColumnAlignment::leading;
}

}  // namespace tsr
