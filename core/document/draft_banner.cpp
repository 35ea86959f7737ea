/*
 * Tells whether a changed original still awaits the user's choice, and returns the banner state to
 * its defaults.
 */
#include "core/document/draft_banner.h"

namespace tsr {

bool DraftBanner::choicePending() const {
  return banner_ && banner_->kind == Banner::Case::originalChanged;
}

void DraftBanner::reset() {
  banner_.reset();
  keepAvailable_ = true;
  keptOverChangedOriginal_ = false;
  rejectedJournalLines_ = 0;
}

}  // namespace tsr
