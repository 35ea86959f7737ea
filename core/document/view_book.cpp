#include "core/document/view_book.h"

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

void ViewBook::forgetAllColumns() {
  ++tableGeneration_;
  data_.clear();
  inferred_.clear();
  sorted_.clear();
  detectedKinds_.reset();
  cancelChecks();
}

void ViewBook::dropRows() {
  if (!rows_) return;
  rows_.reset();
  ++jobSerial_;
}

void ViewBook::cancelTasks() {
  cancelChecks();
  if (job_ && job_->valid()) job_->cancel();
  cancelSummary();
  if (saveTask_) saveTask_->cancel();
}

ViewSnapshot ViewBook::undoSnapshot() const {
  return ViewSnapshot{steps_,     overrides_, typeSettings_, alignSettings_,
                      kindPicks_, needsReapply_ ? rows_ : nullptr, needsReapply_};
}

ViewSnapshot ViewBook::snapshot() const {
  return ViewSnapshot{steps_,     overrides_, typeSettings_, alignSettings_,
                      kindPicks_, rows_,      needsReapply_};
}

void ViewBook::install(const ViewSnapshot& snapshot) {
  kindPicks_ = snapshot.kinds;
  steps_ = snapshot.steps;
  overrides_ = snapshot.overrides;
  typeSettings_ = snapshot.types;
  alignSettings_ = snapshot.aligns;
  detectedKinds_.reset();
}

bool ViewSnapshot::operator==(const ViewSnapshot& other) const {
  return *steps == *other.steps && overrides == other.overrides && types == other.types &&
         aligns == other.aligns && kinds == other.kinds && needsReapply == other.needsReapply &&
         (rows == other.rows || (rows && other.rows && *rows == *other.rows));
}

void ViewBook::setSummary(std::optional<SelectionSummary> summary) {
  summary_ = std::move(summary);
  selectionText_.reset();
  if (summary_) selectionText_ = summary_->text;
}

void ViewBook::clearSummary() {
  summary_.reset();
  selectionText_.reset();
}

}  // namespace tsr
