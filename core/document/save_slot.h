#pragma once

// One save at a time for a document, and what a Save leaves for the Replace
// sheet: the slot a replace or save as holds while it writes, with the
// callers waiting for it; the original's fingerprint a Save started; and the
// sheet's "don't ask again". Main actor only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>

#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/waiter_list.h"

namespace tsr {

// A background fingerprint of the original, with the stamp the file had when
// it began.
struct PendingHash {
  std::filesystem::path url;
  FileStamp stamp;
  Task<std::variant<Fingerprint, AppError>> task;
};

class SaveSlot {
 public:
  explicit SaveSlot(MainActor& main) : waiters_(main) {}
  SaveSlot(const SaveSlot&) = delete;
  SaveSlot& operator=(const SaveSlot&) = delete;
  ~SaveSlot() { dropHash(); }

  bool isSaving() const { return isSaving_; }
  // Ends holding the slot, once no other save holds it. Await it named.
  Task<void> take();
  // Holds the slot at once; only while nobody holds it.
  void hold() { isSaving_ = true; }
  // Lets the slot go; its waiters are resumed through the main actor's queue.
  void release();
  // Ends once no save holds the slot. Await it named.
  Task<void> settled();
  // The callers waiting for the slot.
  WaiterList& waiters() { return waiters_; }

  // The fingerprint a Save started; the one before it is cancelled.
  void startHash(PendingHash hash);
  // The pending fingerprint when it was started for this file as the sheet
  // saw it (it leaves the slot); else none, and a pending one is cancelled.
  std::optional<Task<std::variant<Fingerprint, AppError>>> takeHash(
      const std::filesystem::path& url, const FileStamp& seen);
  // Cancels and forgets the pending fingerprint.
  void dropHash();
  const std::optional<PendingHash>& pendingHash() const { return pendingHash_; }

  bool dontAskAgain() const { return dontAskAgain_; }
  void setDontAskAgain(bool value) { dontAskAgain_ = value; }

 private:
  bool isSaving_ = false;
  WaiterList waiters_;
  std::optional<PendingHash> pendingHash_;
  bool dontAskAgain_ = false;
};

}  // namespace tsr
