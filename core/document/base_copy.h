#pragma once

// One draft's base copy, made off the main thread after the first edit's
// journal line is synced: without clones a copy takes time in proportion to
// the file. The main thread can stop it and wait it out without the copy ever
// needing the main thread (a discard must not race the copy into a folder it
// removes): a copy stopped before it began never begins, and a running one
// sees the stop between its chunks.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"

namespace tsr {

class BaseCopyRun {
 public:
  BaseCopyRun(std::filesystem::path from, std::filesystem::path to, Fingerprint fingerprint);

  // On a worker thread: DraftStore::cloneBase, unless stopped first. None
  // when the copy stands proven at `to`.
  std::optional<AppError> run();
  // Any thread: asks the copy to stop and returns once it touches the disk
  // no more. Nothing of a stopped copy is left at `to` unless it was whole.
  void stop();
  bool stopped() const;

 private:
  enum class Phase { waiting, copying, finished };

  std::filesystem::path from_;
  std::filesystem::path to_;
  Fingerprint fingerprint_;
  CancelToken token_ = CancelToken::make();
  mutable std::mutex lock_;
  std::condition_variable changed_;
  Phase phase_ = Phase::waiting;
  bool stopped_ = false;
};

}  // namespace tsr
