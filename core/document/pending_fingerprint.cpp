/*
 * Reads a file's fingerprint once, on whichever thread asks first, and hands the stored answer to
 * the others.
 */
#include "core/document/pending_fingerprint.h"

#include <utility>

namespace tsr {

PendingFingerprint::PendingFingerprint(std::filesystem::path path, std::optional<FileIdentity> mapped)
    : path_(std::move(path)), mapped_(std::move(mapped)) {}

FingerprintRead PendingFingerprint::answer() {
  {
    std::unique_lock guard(lock_);
    if (phase_ != Phase::waiting) {
      changed_.wait(guard, [&] { return phase_ == Phase::read; });
      return *answer_;
    }
    phase_ = Phase::reading;
  }
  // Read without the lock, so other callers can reach their wait. A throw here would leave them
  // waiting forever.
  FingerprintRead read = readFingerprint(path_, mapped_);  // never throws
  {
    std::lock_guard guard(lock_);
    answer_ = read;
    phase_ = Phase::read;
  }
  changed_.notify_all();
  return read;
}

}  // namespace tsr
