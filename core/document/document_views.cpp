#include "core/document/document_model.h"

// Without effect until the view side and the save flows are built; each
// body goes when its work lands.

namespace tsr {

bool DocumentModel::setHeaderLayout(int64_t, bool) { return false; }
void DocumentModel::applyHeaderRow(std::optional<int64_t>) {}
void DocumentModel::refreshAfterLayoutChange() {}
void DocumentModel::headerRowChanged() {}
void DocumentModel::restoreView(const std::optional<SavedView>&) {}

}  // namespace tsr
