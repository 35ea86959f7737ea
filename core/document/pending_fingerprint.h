#pragma once

// The fingerprint of a file whose read was installed before the fingerprint
// was in: with no draft to compare it with, only the first edit (which
// records it in the new draft) and the result tabs' folder need it. An I/O
// job reads it; the main thread, needing it first, waits for that job, or
// reads it itself when no thread has begun: a job still queued on a busy
// pool, or on a test's manual one, never holds the main thread up.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/platform/byte_buffer.h"
#include "core/document/document_reading.h"

namespace tsr {

class PendingFingerprint {
 public:
  PendingFingerprint(std::filesystem::path path, std::optional<FileIdentity> mapped);
  PendingFingerprint(const PendingFingerprint&) = delete;
  PendingFingerprint& operator=(const PendingFingerprint&) = delete;

  // Any thread: readFingerprint's answer, read on this thread under its
  // current cancellation unless another thread began first (this one then
  // waits for that thread's answer). Every caller gets the one answer.
  FingerprintRead answer();

 private:
  enum class Phase { waiting, reading, read };

  const std::filesystem::path path_;
  const std::optional<FileIdentity> mapped_;
  std::mutex lock_;
  std::condition_variable changed_;
  Phase phase_ = Phase::waiting;
  std::optional<FingerprintRead> answer_;
};

}  // namespace tsr
