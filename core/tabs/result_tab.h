#pragma once

// One numbered result tab: the query that made it, where it read from, and
// the result document it owns. Made only by the tabs model (a run landing or
// the tab list restored); the host reads, the tabs model writes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/drafts/fingerprint.h"
#include "core/drafts/overlay.h"
#include "core/foundation/date.h"
#include "core/tabs/result_file.h"

namespace tsr {

class CSVTable;
class DocumentModel;
class TabsModel;
namespace testing {
struct TabsAccess;
}

// Whether `current` holds edits that `saved` (none: never saved) does not:
// the overlays differ, or with nothing saved, current holds any edit.
bool hasEditsSince(const Overlay& current, const std::optional<Overlay>& saved);
// The cells those edits touch, at least 1 when there are any: cells edited
// on one side only or to another text, renames, title cells, and rows and
// columns added, deleted or moved times the columns and rows they cross.
// Rows both overlays share unedited are never read, nor is anything
// allocated in proportion to the edits.
int64_t editedCellsSince(const Overlay& current, const std::optional<Overlay>& saved, const CSVTable& table);

class ResultTab final {
 public:
  ResultTab(const ResultTab&) = delete;
  ResultTab& operator=(const ResultTab&) = delete;

  // --- For the host.
  int64_t number() const { return number_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::string& query() const { return query_; }
  // The plain words typed, when the query was read from them.
  const std::optional<std::string>& words() const { return words_; }
  // The tab the query read from; 0 is the original.
  int64_t source() const { return source_; }
  int64_t sourceJournalLength() const { return sourceJournalLength_; }
  Date ranAt() const { return ranAt_; }
  const std::shared_ptr<DocumentModel>& model() const { return model_; }

  // "tab-" and the number, named or not.
  std::string label() const;
  // The name when set, else the label.
  std::string title() const;
  // The result document holds edits its last save does not.
  bool hasEdits() const;
  // The cells those edits touch; at least 1 whenever hasEdits().
  int64_t editedCells() const;
  // The result draft's folder once its base copy is written.
  std::optional<std::filesystem::path> draftFolder() const;

  // --- For the tabs model.
  const std::optional<FileStamp>& originalStamp() const { return originalStamp_; }
  int64_t generation() const { return generation_; }
  int64_t sourceGeneration() const { return sourceGeneration_; }
  const std::optional<Overlay>& savedOverlay() const { return savedOverlay_; }
  bool baseWritten() const { return baseWritten_; }
  const std::optional<std::string>& announced() const { return announced_; }
  // What the tab's result.json holds.
  const std::optional<ResultFile>& resultFile() const { return resultFile_; }
  const std::optional<int64_t>& originalGeneration() const { return originalGeneration_; }

 private:
  friend class TabsModel;
  friend struct testing::TabsAccess;

  ResultTab(int64_t number, std::shared_ptr<DocumentModel> model);

  const int64_t number_;
  std::optional<std::string> name_;
  std::string query_;
  std::optional<std::string> words_;
  int64_t source_ = 0;
  int64_t sourceJournalLength_ = 0;
  Date ranAt_;
  std::shared_ptr<DocumentModel> model_;
  std::optional<FileStamp> originalStamp_;
  int64_t generation_ = 0;
  int64_t sourceGeneration_ = 0;
  std::optional<Overlay> savedOverlay_;
  bool baseWritten_ = false;
  std::optional<std::string> announced_;
  std::optional<ResultFile> resultFile_;
  // The original's read count when the result was computed from it; a new
  // read (a replace, a save as) is a change even where the journal length
  // reads the same again. Not kept in the tab list.
  std::optional<int64_t> originalGeneration_;
};

}  // namespace tsr
