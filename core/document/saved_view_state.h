#pragma once

// What saving a document's view per file keeps between saves: the id of the
// record last written, the pending save's timer, the bookmark last made for
// the file and the record writes queued on the I/O lane, in the order they
// were saved. Main actor only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/write_chain.h"

namespace tsr {

class SavedViewState {
 public:
  using Bookmark = std::optional<std::vector<uint8_t>>;

  SavedViewState(MainActor& main, Executor& io) : writes_(main, io) {}

  // The record's id: kept once a write landed or was queued, dropped when
  // the record is removed or the file became another.
  const std::optional<std::string>& id() const { return id_; }
  void keepID(std::string id) { id_ = std::move(id); }
  void forgetID() { id_.reset(); }
  // A queued write that did not land gives up its id, unless a later save
  // took another meanwhile.
  void writeFailed(const std::string& id) {
    if (id_ == id) id_.reset();
  }

  // The save that waits for the view to hold still; at most one.
  const std::shared_ptr<ScheduledTask>& saveTask() const { return saveTask_; }
  void schedule(std::shared_ptr<ScheduledTask> task) { saveTask_ = std::move(task); }
  // The pending save fired: the next change schedules again.
  void saveFired() { saveTask_.reset(); }
  // Cancels and forgets the pending save; whether one was pending.
  bool cancelSave();

  // The bookmark made for this file, if one was made (a failed one too);
  // made again when the file moves.
  std::optional<Bookmark> bookmark(const std::filesystem::path& file) const;
  void keepBookmark(std::filesystem::path file, Bookmark bookmark) {
    bookmark_.emplace(std::move(file), std::move(bookmark));
  }

  // True while a queued record write has not ended.
  bool isWriting() const { return writes_.isWriting(); }
  // Queues a record write (or removal) behind the earlier ones.
  template <typename F>
  void enqueue(F job) {
    writes_.enqueue(std::move(job));
  }

 private:
  std::optional<std::string> id_;
  std::shared_ptr<ScheduledTask> saveTask_;
  std::optional<std::pair<std::filesystem::path, Bookmark>> bookmark_;
  WriteChain writes_;
};

}  // namespace tsr
