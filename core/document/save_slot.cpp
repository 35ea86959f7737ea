/*
 * Gives the save slot to one holder at a time and keeps at most one pending hash. release wakes
 * the waiters together, so each tests the flag again before going on.
 */
#include "core/document/save_slot.h"

#include <utility>

namespace tsr {

Task<void> SaveSlot::take() {
  while (isSaving_) co_await waiters_.wait();
  isSaving_ = true;
}

void SaveSlot::release() {
  isSaving_ = false;
  waiters_.resumeAll();
}

Task<void> SaveSlot::settled() {
  while (isSaving_) co_await waiters_.wait();
}

void SaveSlot::startHash(PendingHash hash) {
  dropHash();
  pendingHash_ = std::move(hash);
}

std::optional<Task<std::variant<Fingerprint, AppError>>> SaveSlot::takeHash(
    const std::filesystem::path& url, const FileStamp& seen) {
  if (pendingHash_ && pendingHash_->url == url && pendingHash_->stamp == seen) {
    // Moved out before the reset, so the caller owns the task and dropHash can no longer cancel
    // it.
    Task<std::variant<Fingerprint, AppError>> task = std::move(pendingHash_->task);
    pendingHash_.reset();
    return task;
  }
  dropHash();
  return std::nullopt;
}

void SaveSlot::dropHash() {
  if (pendingHash_ && pendingHash_->task.valid()) pendingHash_->task.cancel();
  pendingHash_.reset();
}

}  // namespace tsr
