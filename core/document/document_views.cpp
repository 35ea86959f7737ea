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
// Until the order by column type lands: the set's own (byte) order.
std::vector<std::string> DocumentModel::orderedFilterValues(const std::vector<std::string>& values,
                                                            int64_t) const {
  return values;
}

}  // namespace tsr
