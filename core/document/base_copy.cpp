/*
 * Runs one copy under a phase that stop() can wait on; lock_ guards the phase and the stop flag
 * but is free while the copy itself runs.
 */
#include "core/document/base_copy.h"

#include <errno.h>

#include <utility>

#include "core/drafts/draft_store.h"
#include "core/platform/file_io.h"

namespace tsr {

BaseCopyRun::BaseCopyRun(std::filesystem::path from, std::filesystem::path to,
                         Fingerprint fingerprint)
    : from_(std::move(from)), to_(std::move(to)), fingerprint_(std::move(fingerprint)) {}

std::optional<AppError> BaseCopyRun::run() {
  {
    std::lock_guard guard(lock_);
    if (stopped_) {
      phase_ = Phase::finished;
      return FileIO::failure("clonefile", "the draft's base copy", ECANCELED);
    }
    phase_ = Phase::copying;
  }
  std::optional<AppError> result;
  {
    CancelScope scope(token_);
    result = DraftStore::cloneBase(from_, to_, fingerprint_);
  }
  {
    std::lock_guard guard(lock_);
    phase_ = Phase::finished;
  }
  changed_.notify_all();
  return result;
}

void BaseCopyRun::stop() {
  std::unique_lock guard(lock_);
  stopped_ = true;
  token_.cancel();
  // Waits only for a running copy: in the other two phases this returns at once, and stopped_
  // makes a later run() end before it copies.
  changed_.wait(guard, [&] { return phase_ != Phase::copying; });
}

bool BaseCopyRun::stopped() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

}  // namespace tsr
