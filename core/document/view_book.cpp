/*
 * Keeps what was computed for a view's columns in step with changes to its data, settings and
 * column order. Forgetting drops cached results together with the detected kinds, and counters
 * mark the change for results that arrive late. Snapshots carry the steps and settings out, and
 * installing one brings them back without its row list.
 */
#include "core/document/view_book.h"

#include "core/document/remap_keys.h"

namespace tsr {

int64_t ViewBook::generation(int64_t column) const {
  const auto it = generations_.find(column);
  return it == generations_.end() ? 0 : it->second;
}

void ViewBook::cancelChecks() { checks_->cancelAll(); }

void ViewBook::forgetColumn(int64_t column) {
  data_.erase(column);
  sorted_.erase(column);
  detectedKinds_.reset();
  checks_->forget(column);
  raiseGeneration(column);
}

// Only the table's counter rises here; the per-column generations keep their values.
void ViewBook::forgetAllColumns() {
  ++tableGeneration_;
  data_.clear();
  inferred_.clear();
  sorted_.clear();
  detectedKinds_.reset();
  cancelChecks();
}

void ViewBook::forgetComputed(bool inferred) {
  data_.clear();
  sorted_.clear();
  if (inferred) inferred_.clear();
  detectedKinds_.reset();
}

// With the map {0, -1, 1}, column 1 loses its entries and those of column 2 move to key 1. A gone
// column's generation goes too, while computations in flight keep their old keys.
void ViewBook::remapComputed(const std::vector<int64_t>& columns) {
  data_ = remapKeys(std::move(data_), columns);
  sorted_ = remapKeys(std::move(sorted_), columns);
  inferred_ = remapKeys(std::move(inferred_), columns);
  generations_ = remapKeys(std::move(generations_), columns);
  detectedKinds_.reset();
}

void ViewBook::replaceSample(std::vector<TypeTally> sample) {
  sample_ = std::move(sample);
  detectedKinds_.reset();
}

void ViewBook::appendRows(uint32_t from, uint32_t to) {
  // Without a list the view already shows every row in order, so new rows need no entry.
  if (!rows_) return;
  if (rows_.use_count() == 1) {
    // Nobody else reads it (the book's lists are made as mutable vectors
    // and shared as const), so the append needs no copy of the list.
    auto& rows = *std::const_pointer_cast<std::vector<uint32_t>>(rows_);
    for (uint32_t row = from; row < to; ++row) rows.push_back(row);
  } else {
    // Another holder, such as a snapshot, keeps the old list unchanged while the book moves on to
    // a longer copy.
    auto rows = std::make_shared<std::vector<uint32_t>>();
    rows->reserve(rows_->size() + (to - from));
    rows->assign(rows_->begin(), rows_->end());
    for (uint32_t row = from; row < to; ++row) rows->push_back(row);
    rows_ = std::move(rows);
  }
}

void ViewBook::cancelJob() {
  if (job_ && job_->valid()) job_->cancel();
}

void ViewBook::dropRows() {
  if (!rows_) return;
  rows_.reset();
  ++jobSerial_;
}

void ViewBook::cancelTasks() {
  cancelChecks();
  cancelJob();
  cancelSummary();
}

ViewSnapshot ViewBook::undoSnapshot() const {
  return ViewSnapshot{steps_,     overrides_, typeSettings_, alignSettings_,
                      kindPicks_, needsReapply_ ? rows_ : nullptr, needsReapply_};
}

ViewSnapshot ViewBook::snapshot() const {
  return ViewSnapshot{steps_,     overrides_, typeSettings_, alignSettings_,
                      kindPicks_, rows_,      needsReapply_};
}

// The book's row list and its stale mark stay as they are, so a caller that restores those sets
// them separately.
void ViewBook::install(const ViewSnapshot& snapshot) {
  kindPicks_ = snapshot.kinds;
  steps_ = snapshot.steps;
  overrides_ = snapshot.overrides;
  typeSettings_ = snapshot.types;
  alignSettings_ = snapshot.aligns;
  detectedKinds_.reset();
}

// Two snapshots sharing one list match without reading its rows. A null list never equals a real
// one, even one that names every row.
bool ViewSnapshot::operator==(const ViewSnapshot& other) const {
  return *steps == *other.steps && overrides == other.overrides && types == other.types &&
         aligns == other.aligns && kinds == other.kinds && needsReapply == other.needsReapply &&
         (rows == other.rows || (rows && other.rows && *rows == *other.rows));
}

void ViewBook::setSummary(std::optional<SelectionSummary> summary) {
  summary_ = std::move(summary);
  // Also clears a "Summing …" text when there is no summary to replace it.
  selectionText_.reset();
  if (summary_) selectionText_ = summary_->text;
}

void ViewBook::clearSummary() {
  summary_.reset();
  selectionText_.reset();
}

}  // namespace tsr
