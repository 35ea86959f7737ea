#include "core/document/document_selection.h"

#include <utility>

namespace tsr {

void DocumentSelection::select(GridSelection selection) {
  selection_ = std::move(selection);
  cancelReport();
}

void DocumentSelection::deselect() {
  selection_.reset();
  cancelReport();
}

void DocumentSelection::cancelReport() {
  if (report_) report_->cancel();
}

}  // namespace tsr
