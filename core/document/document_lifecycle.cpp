/*
 * Ends a document's reads: raising the generation on close makes results still under way out of
 * date.
 */
#include "core/document/document_lifecycle.h"

namespace tsr {

void DocumentLifecycle::close() {
  isClosed_ = true;
  ++generation_;
  if (loadTask_) {
    if (loadTask_->valid()) loadTask_->cancel();
    loadTask_.reset();
  }
}

void DocumentLifecycle::cancelLoad() {
  if (loadTask_ && loadTask_->valid()) loadTask_->cancel();
}

}  // namespace tsr
