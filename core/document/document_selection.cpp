/*
 * Changes the selection and cancels the pending report with it; each further scroll swaps the
 * gesture's end task for a new one.
 */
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

void DocumentSelection::scrolled(std::shared_ptr<ScheduledTask> end) {
  if (scrollGesture_) scrollGesture_->cancel();
  scrollGesture_ = std::move(end);
}

void DocumentSelection::cancelTimers() {
  cancelReport();
  // The handle is kept, so isScrolling() still answers true.
  if (scrollGesture_) scrollGesture_->cancel();
}

}  // namespace tsr
