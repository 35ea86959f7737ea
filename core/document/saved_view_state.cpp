/*
 * Cancels a pending view save, and hands out the kept bookmark only for the path it was made for.
 */
#include "core/document/saved_view_state.h"

namespace tsr {

bool SavedViewState::cancelSave() {
  if (!saveTask_) return false;
  saveTask_->cancel();
  saveTask_.reset();
  return true;
}

std::optional<SavedViewState::Bookmark> SavedViewState::bookmark(
    const std::filesystem::path& file) const {
  if (!bookmark_ || bookmark_->first != file) return std::nullopt;
  return bookmark_->second;
}

}  // namespace tsr
