#include "core/document/document_model.h"

// Without effect until the view side and the save flows are built; each
// body goes when its work lands.

namespace tsr {

void DocumentModel::adjustView(const Edit&, const Overlay&) {}
void DocumentModel::columnsEdited(const std::set<int64_t>&) {}
void DocumentModel::rowsAppended(int64_t) {}
void DocumentModel::remapView(const Overlay&) {}
void DocumentModel::resetViewData() {}
void DocumentModel::refreshSelectionSummary() {}
void DocumentModel::prepareNumberKindLabels() {}
bool DocumentModel::setHeaderLayout(int64_t, bool) { return false; }
void DocumentModel::applyHeaderRow(std::optional<int64_t>) {}
void DocumentModel::refreshAfterLayoutChange() {}
void DocumentModel::headerRowChanged() {}
void DocumentModel::restoreView(const std::optional<SavedView>&) {}
// Until the order by column type lands: the set's own (byte) order.
std::vector<std::string> DocumentModel::orderedFilterValues(const std::vector<std::string>& values,
                                                            int64_t) const {
  return values;
}
void DocumentModel::saveView() {}
void DocumentModel::closeView() {}
void DocumentModel::scheduleWorkingCopy() {}

}  // namespace tsr
