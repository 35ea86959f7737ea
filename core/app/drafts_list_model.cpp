/*
 * Keeps the list of drafts shown to the user and carries out open, replace and delete on it.
 * refresh reads the store and fills two parallel vectors, rows_ for display and listed_ for the
 * drafts behind them; the other operations look an id up there and do not list the store again.
 * Whatever removes an entry must therefore remove it from both at the same index. Failures of the
 * store are caught here and end in the log and telemetry.
 */
#include "core/app/drafts_list_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/drafts/draft_lookup.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/platform/bookmark.h"
#include "core/platform/file_manager.h"
#include "core/platform/system_calls.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;

// Whole units of a count of seconds that may be anywhere up to infinity: a
// quotient past int64_t is held at its largest value, not converted (the
// conversion would be undefined).
int64_t wholeUnits(double seconds, double unit) {
  const double units = seconds / unit;
  constexpr double kPastInt64 = 9223372036854775808.0;  // 2^63
  // The test is >= because int64_t's largest value, 2^63 - 1, has no exact double; 2^63 is the
  // first double that no longer fits.
  if (units >= kPastInt64) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(units);
}

DraftRow rowOf(const DraftSummary& summary, Date now) {
  const fs::path original(summary.info.originalPath);
  return DraftRow{summary.info.id,
                  summary.info.untitled ? "Untitled" : original.filename().string(),
                  DraftsListModel::ageText(now.secondsSinceReferenceDate -
                                           summary.updated.secondsSinceReferenceDate),
                  summary.changeCount,
                  original,
                  summary.info.untitled,
                  summary.tabCount};
}

// Followed through links: a link whose file is gone is a missing original.
bool fileStands(const fs::path& path) {
  struct stat st {};
  return systemCalls().stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string DraftRow::tabsText() const {
  // Zero takes the plural: "0 tabs".
  return tabCount == 1 ? "1 tab" : std::to_string(tabCount) + " tabs";
}

DraftsListModel::DraftsListModel(DraftStore store, std::shared_ptr<Telemetry> telemetry, Now now,
                                 OnDelete onDelete)
    : store_(std::move(store)),
      telemetry_(std::move(telemetry)),
      now_(std::move(now)),
      onDelete_(std::move(onDelete)) {}

std::string DraftsListModel::ageText(double seconds) {
  // NaN has to be caught first: it fails every "<" below and would reach the integer conversion.
  // Each limit belongs to the larger unit: 3599 seconds give "59 min", 3600 give "1 h", and 90000
  // give "1 d".
  if (std::isnan(seconds) || seconds < 60) return "now";
  if (seconds < 3600) return std::to_string(wholeUnits(seconds, 60)) + " min";
  if (seconds < 86400) return std::to_string(wholeUnits(seconds, 3600)) + " h";
  return std::to_string(wholeUnits(seconds, 86400)) + " d";
}

void DraftsListModel::opened(bool alreadyOpen) {
  refresh();
  telemetry_->track("drafts_list_opened",
                    {{"count_bucket", TelemetryBucket::count(static_cast<int64_t>(rows_.size()))},
                     {"already_open", alreadyOpen}});
}

void DraftsListModel::refresh() {
  std::vector<DraftSummary> summaries;
  try {
    summaries = list(store_);
  } catch (...) {
    reportFailure(std::current_exception(), "draft_read_failed", "list");
  }
  // One reading of the clock serves all rows, so their ages agree with each other.
  const Date now = now_();
  std::vector<Draft> listed;
  std::vector<DraftRow> rows;
  for (DraftSummary& summary : summaries) {
    if (summary.isShell && summary.tabCount == 0) continue;
    // The row must be made first, since the next line moves info and folder out of the summary. A
    // skipped shell enters neither vector, which keeps the indexes matched.
    rows.push_back(rowOf(summary, now));
    listed.push_back(Draft{std::move(summary.info), std::move(summary.folder)});
  }
  listed_ = std::move(listed);
  rows_ = std::move(rows);
}

void DraftsListModel::closed() { telemetry_->track("drafts_list_closed", {}); }

std::optional<fs::path> DraftsListModel::open(const DraftID& id) {
  return openOriginal(id, "drafts_list_open");
}

std::optional<fs::path> DraftsListModel::replace(const DraftID& id) {
  return openOriginal(id, "drafts_list_replace");
}

std::optional<fs::path> DraftsListModel::openOriginal(const DraftID& id, std::string_view event) {
  // Cleared before the lookup, so an id that is not listed also leaves no error from an earlier
  // attempt.
  openError_.reset();
  std::optional<fs::path> url = originalURL(id);
  if (!url) return std::nullopt;
  // Counts the attempt, so a missing original sends this event and then "file_open_failed".
  telemetry_->track(event, {});
  // The store records absolute paths; an empty or relative one (a record
  // edited by hand) would resolve against the working folder and open a
  // stranger's file or a folder, so it counts as missing.
  if (url->is_absolute() && !isInTrash(*url) && fileStands(*url)) return url;
  Log::logg("DraftsListModel: the draft's original is missing");
  openError_ = AppError::originalMissing();
  telemetry_->track("file_open_failed", {{"code", "original_missing"}});
  return std::nullopt;
}

std::optional<fs::path> DraftsListModel::originalURL(const DraftID& id) const {
  auto found = std::find_if(listed_.begin(), listed_.end(),
                            [&](const Draft& draft) { return draft.info.id == id; });
  if (found == listed_.end()) return std::nullopt;
  // A bookmark that no longer resolves falls back to the recorded path;
  // there is no security scope to start here.
  if (found->info.bookmark) {
    // The bookmark goes before the recorded path because it can still find an original that was
    // moved or renamed. The row goes on showing the recorded name.
    if (std::optional<fs::path> resolved = resolveBookmark(*found->info.bookmark)) {
      return resolved;
    }
  }
  return fs::path(found->info.originalPath);
}

void DraftsListModel::deleteDraft(const DraftID& id) {
  auto row = std::find_if(rows_.begin(), rows_.end(),
                          [&](const DraftRow& candidate) { return candidate.id == id; });
  if (row == rows_.end()) return;
  // Kept as a number because erasing invalidates the iterator, and because the same position is
  // needed in listed_.
  const auto index = row - rows_.begin();
  const Draft draft = listed_[static_cast<size_t>(index)];
  // With the folder gone there is nothing to delete: the entry just leaves the list, with no
  // "draft_discarded" event and no call to onDelete_.
  if (!itemExists(draft.folder)) {
    Log::logg("DraftsListModel: the draft was already gone");
    rows_.erase(row);
    listed_.erase(listed_.begin() + index);
    return;
  }
  try {
    // The qualifier is needed because the member of the same name hides the free function. The
    // disk comes first: if this throws, both vectors are still untouched and the row stays.
    tsr::deleteDraft(store_, draft);
  } catch (...) {
    reportFailure(std::current_exception(), "draft_write_failed", "delete");
    return;
  }
  rows_.erase(rows_.begin() + index);
  listed_.erase(listed_.begin() + index);
  telemetry_->track("draft_discarded", {{"via", "drafts_list"}});
  // Called last, when both vectors already lack the draft, so a callback that reads rows() sees
  // the new list. An empty std::function would throw if called, hence the test.
  if (onDelete_) onDelete_(id);
}

void DraftsListModel::reportFailure(std::exception_ptr error, std::string_view event,
                                    std::string_view operation) {
  // The log line and the event come from the same AppError, so they describe one failure alike.
  // Callers pass std::current_exception(), which holds the error only inside their catch block.
  const AppError appError = asAppError(error);
  Log::logg("DraftsListModel " + std::string(operation) + ": " + appError.description());
  telemetry_->track(event, appError.telemetryProperties());
}

}  // namespace tsr
