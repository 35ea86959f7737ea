#pragma once

// The drafts window's model: every draft the store holds as a row with its
// age, changes and tabs; opening gives the original's path to the host (a
// document opened on it finds its draft by itself), deleting removes the
// draft from disk. Main thread only; the store's file work runs inside the
// operations.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drafts/draft.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/foundation/telemetry.h"

namespace tsr {

// One line of the drafts list.
struct DraftRow {
  DraftID id;
  std::string fileName;  // "Untitled" for an untitled draft
  std::string age;       // DraftsListModel::ageText of the last activity
  int64_t changeCount = 0;
  std::filesystem::path originalURL;  // the recorded path, as recorded
  bool untitled = false;
  int64_t tabCount = 0;

  // "1 tab", else the count and " tabs".
  std::string tabsText() const;

  bool operator==(const DraftRow&) const = default;
};

class DraftsListModel final {
 public:
  using Now = std::function<Date()>;
  using OnDelete = std::function<void(const DraftID&)>;

  // Lists nothing until the first refresh() or opened().
  DraftsListModel(DraftStore store, std::shared_ptr<Telemetry> telemetry, Now now,
                  OnDelete onDelete);

  // "now" below a minute (and for a negative or NaN count), then whole
  // minutes " min", hours " h" or days " d", cut toward zero.
  static std::string ageText(double seconds);

  // The window was shown: refresh(), then "drafts_list_opened".
  void opened(bool alreadyOpen);
  // Rebuilds the rows from the store, leaving out shells without result
  // tabs; a listing that fails is reported and leaves the list empty.
  void refresh();
  // "drafts_list_closed".
  void closed();

  // The original of a listed draft when it can be opened: its bookmark's
  // file, else its recorded path. A missing original (gone, in the trash,
  // or a recorded path that is empty or relative) sets openError instead.
  // An id not listed gives nothing and reports nothing.
  std::optional<std::filesystem::path> open(const DraftID& id);
  // The same, reported as a replace.
  std::optional<std::filesystem::path> replace(const DraftID& id);

  // Removes the draft from disk and from the list and tells onDelete; a
  // failure is reported and the row stays.
  void deleteDraft(const DraftID& id);

  const std::vector<DraftRow>& rows() const { return rows_; }
  const std::optional<AppError>& openError() const { return openError_; }

 private:
  std::optional<std::filesystem::path> openOriginal(const DraftID& id, std::string_view event);
  std::optional<std::filesystem::path> originalURL(const DraftID& id) const;
  void reportFailure(std::exception_ptr error, std::string_view event,
                     std::string_view operation);

  DraftStore store_;
  std::shared_ptr<Telemetry> telemetry_;
  Now now_;
  OnDelete onDelete_;
  std::vector<Draft> listed_;  // the drafts behind rows_, index for index
  std::vector<DraftRow> rows_;
  std::optional<AppError> openError_;
};

}  // namespace tsr
