#pragma once

// The whole view side of one document in one value: the steps, the user's
// per-column settings, what was computed for columns, the row list of the
// last view job, the counters that let late background results be dropped,
// the cached view state and the pending tasks of the view side.
//
// The large parts (steps, row lists, column data, sorted columns) are shared
// and never changed in place, so copying a book or taking an undo snapshot of
// it costs pointers, not rows or steps: every undoable view operation takes
// one, and a view with hundreds of hidden columns has hundreds of steps.
// A copy shares the tasks in flight with the book it was taken from.
// Main actor only: background work gets copies of the parts it needs, never
// the book.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/column_type.h"
#include "core/csv/type_tally.h"
#include "core/foundation/copy_on_write.h"
#include "core/foundation/job_slot.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/shared_jobs.h"
#include "core/foundation/task.h"
#include "core/view/column_data.h"
#include "core/view/column_settings.h"
#include "core/view/number_kinds.h"
#include "core/view/selection_summary.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr {

// A view's steps in the order they apply; read with *, changed with write().
using ViewSteps = CopyOnWrite<std::vector<ViewStep>>;

// The part of the view that undo and redo restore.
struct ViewSnapshot {
  ViewSteps steps;
  std::map<int64_t, DateOrder> overrides;
  std::map<int64_t, ColumnTypeSetting> types;
  std::map<int64_t, ColumnAlignSetting> aligns;
  std::map<int64_t, NumberKind> kinds;
  RowList rows;
  bool needsReapply = false;

  // Steps and row lists compare by their elements.
  bool operator==(const ViewSnapshot& other) const;
};

// Keys of the per-column maps are column positions as the overlay orders the
// columns (before hiding), unless an accessor says base column: the column's
// position in the file, reached through the overlay's column axis.
class ViewBook {
 public:
  // The view: its steps and the rows the grid shows, in view order; null:
  // every row in order. Row lists are made as mutable vectors (shared as
  // const), so that a list the book alone holds can take appended rows
  // without a copy.
  ViewSteps& steps() { return steps_; }
  const ViewSteps& steps() const { return steps_; }
  RowList& rows() { return rows_; }
  const RowList& rows() const { return rows_; }
  // The row list stays although data under a sort or filter changed.
  bool& needsReapply() { return needsReapply_; }
  bool needsReapply() const { return needsReapply_; }

  // The user's per-column settings.
  std::map<int64_t, DateOrder>& overrides() { return overrides_; }
  const std::map<int64_t, DateOrder>& overrides() const { return overrides_; }
  std::map<int64_t, ColumnTypeSetting>& typeSettings() { return typeSettings_; }
  const std::map<int64_t, ColumnTypeSetting>& typeSettings() const { return typeSettings_; }
  std::map<int64_t, ColumnAlignSetting>& alignSettings() { return alignSettings_; }
  const std::map<int64_t, ColumnAlignSetting>& alignSettings() const { return alignSettings_; }
  std::map<int64_t, NumberKind>& kindPicks() { return kindPicks_; }
  const std::map<int64_t, NumberKind>& kindPicks() const { return kindPicks_; }

  // What was found out about columns. Detected kinds: per column, absent
  // until computed. Kept types, sample, kept widths: by base column.
  std::optional<std::vector<std::optional<NumberKind>>>& detectedKinds() { return detectedKinds_; }
  const std::optional<std::vector<std::optional<NumberKind>>>& detectedKinds() const {
    return detectedKinds_;
  }
  // Types fixed by a result tab's stored columns.
  std::map<int64_t, ColumnType>& keptTypes() { return keptTypes_; }
  const std::map<int64_t, ColumnType>& keptTypes() const { return keptTypes_; }
  // Tallies of the first 1000 data rows.
  std::vector<TypeTally>& sample() { return sample_; }
  const std::vector<TypeTally>& sample() const { return sample_; }
  std::map<int64_t, ColumnTypeInfo>& inferred() { return inferred_; }
  const std::map<int64_t, ColumnTypeInfo>& inferred() const { return inferred_; }
  // Widths given back when column edits are dropped.
  std::map<int64_t, double>& keptWidths() { return keptWidths_; }
  const std::map<int64_t, double>& keptWidths() const { return keptWidths_; }

  // Computed column data and the counters that let late results be dropped.
  std::map<int64_t, std::shared_ptr<const ColumnData>>& data() { return data_; }
  const std::map<int64_t, std::shared_ptr<const ColumnData>>& data() const { return data_; }
  std::map<int64_t, std::shared_ptr<const SortedColumn>>& sorted() { return sorted_; }
  const std::map<int64_t, std::shared_ptr<const SortedColumn>>& sorted() const { return sorted_; }
  // Raised whenever a column's data is forgotten; a missing entry counts as 0.
  std::map<int64_t, int64_t>& generations() { return generations_; }
  const std::map<int64_t, int64_t>& generations() const { return generations_; }
  int64_t generation(int64_t column) const;
  // Forgetting a column's data: results computed before are dropped.
  void raiseGeneration(int64_t column) { generations_[column] = generation(column) + 1; }
  // Raised whenever the table or its row structure changes.
  int64_t& tableGeneration() { return tableGeneration_; }
  int64_t tableGeneration() const { return tableGeneration_; }
  // Column-data computations in flight, one per column, shared by every
  // caller; a cancelled one gives null.
  using ColumnChecks = SharedJobs<int64_t, std::shared_ptr<const ColumnData>>;
  const ColumnChecks& checks() const { return *checks_; }
  // Waits for the column's computation, starting make() (giving a Task of the
  // data) when none runs. The caller's cancellation cuts neither the wait
  // nor the computation, whose data the book keeps.
  template <typename Make>
  Task<std::shared_ptr<const ColumnData>> check(int64_t column, Make make) {
    return checks_->result(column, std::move(make));
  }
  // Cancels and drops the column-data computations in flight.
  void cancelChecks();
  // Drops what was computed for one column (its data, its sorted form, its
  // computation in flight and the detected kinds) and raises its generation.
  void forgetColumn(int64_t column);
  // Drops what was computed for every column, the inferred types too, and
  // raises the table's generation.
  void forgetAllColumns();

  // The view job in flight and the serial of the latest one; the serial is
  // also raised when the row list is replaced or dropped outside a job.
  std::optional<Task<void>>& job() { return job_; }
  int64_t& jobSerial() { return jobSerial_; }
  int64_t jobSerial() const { return jobSerial_; }
  // Drops a shown row list (back to every row in order) and raises the
  // serial, so that a job in flight cannot install its rows.
  void dropRows();

  // The cached view state and what saving it needs.
  std::optional<ViewState>& cache() { return cache_; }
  const std::optional<ViewState>& cache() const { return cache_; }
  std::optional<std::string>& savedID() { return savedID_; }
  const std::optional<std::string>& savedID() const { return savedID_; }
  std::optional<int64_t>& headerRow() { return headerRow_; }
  const std::optional<int64_t>& headerRow() const { return headerRow_; }
  std::shared_ptr<ScheduledTask>& saveTask() { return saveTask_; }
  const std::shared_ptr<ScheduledTask>& saveTask() const { return saveTask_; }
  // The file and the bookmark last made for it; made again when the file moves.
  std::optional<std::pair<std::filesystem::path, std::optional<std::vector<uint8_t>>>>& bookmark() {
    return bookmark_;
  }

  // The selection summary and its texts, and the job computing them. The
  // selection text is the summary's text, or "Summing …" while a large one
  // is computed; the raw text is the stored text of one selected cell.
  const std::optional<SelectionSummary>& summary() const { return summary_; }
  const std::optional<std::string>& selectionText() const { return selectionText_; }
  const std::optional<std::string>& rawText() const { return rawText_; }
  // The summary and the selection text it shows (none without a summary).
  void setSummary(std::optional<SelectionSummary> summary);
  void clearSummary();
  void setSummingText(std::string text) { selectionText_ = std::move(text); }
  void setRawText(std::optional<std::string> text) { rawText_ = std::move(text); }
  // Starts the summary job (see JobSlot::start): make() gives the summary,
  // apply(summary) takes it on the main actor unless a newer job started or
  // the summary was cancelled meanwhile.
  template <typename Make, typename Apply>
  void startSummary(MainActor& main, Make make, Apply apply) {
    (void)summaryJob_->start(main, std::move(make), std::move(apply));
  }
  // Cancels the summary job and drops whatever it still gives.
  void cancelSummary() { summaryJob_->invalidate(); }
  // The latest summary job, ready once it ended; invalid when none was
  // started since the last cancel.
  const Task<void>& summaryJob() const { return summaryJob_->running(); }
  // Raised by every start and cancel: a waiter that sees it unchanged after
  // summaryJob() ended has the newest summary.
  uint64_t summaryGeneration() const { return summaryJob_->generation(); }

  // What an undoable view operation records before it changes anything: the
  // steps and the four setting maps, and the row list only while it is stale
  // (a current list can be computed again from the steps). Shares the list.
  ViewSnapshot undoSnapshot() const;
  // The whole view as a snapshot: the steps, the settings and the row list
  // whatever its state. Shares the list.
  ViewSnapshot snapshot() const;
  // Takes the snapshot's steps and its four setting maps (not its row list)
  // and forgets the detected number kinds, which the settings decide.
  void install(const ViewSnapshot& snapshot);
  // Cancels every task and timer of the book (the document's end); the
  // values stay.
  void cancelTasks();

 private:
  ViewSteps steps_;
  RowList rows_;
  bool needsReapply_ = false;

  std::map<int64_t, DateOrder> overrides_;
  std::map<int64_t, ColumnTypeSetting> typeSettings_;
  std::map<int64_t, ColumnAlignSetting> alignSettings_;
  std::map<int64_t, NumberKind> kindPicks_;

  std::optional<std::vector<std::optional<NumberKind>>> detectedKinds_;
  std::map<int64_t, ColumnType> keptTypes_;
  std::vector<TypeTally> sample_;
  std::map<int64_t, ColumnTypeInfo> inferred_;
  std::map<int64_t, double> keptWidths_;

  std::map<int64_t, std::shared_ptr<const ColumnData>> data_;
  std::map<int64_t, std::shared_ptr<const SortedColumn>> sorted_;
  std::map<int64_t, int64_t> generations_;
  int64_t tableGeneration_ = 0;
  // Shared by copies of the book, as the tasks in flight are.
  std::shared_ptr<ColumnChecks> checks_ = std::make_shared<ColumnChecks>();

  std::optional<Task<void>> job_;
  int64_t jobSerial_ = 0;

  std::optional<ViewState> cache_;
  std::optional<std::string> savedID_;
  std::optional<int64_t> headerRow_;
  std::shared_ptr<ScheduledTask> saveTask_;
  std::optional<std::pair<std::filesystem::path, std::optional<std::vector<uint8_t>>>> bookmark_;

  std::optional<SelectionSummary> summary_;
  std::optional<std::string> selectionText_;
  std::optional<std::string> rawText_;
  std::shared_ptr<JobSlot<std::optional<SelectionSummary>>> summaryJob_ =
      std::make_shared<JobSlot<std::optional<SelectionSummary>>>();
};

// The undo record of a view operation: its name (the telemetry op word:
// "sort", "filter", "hide", "type_setting", "align_setting", "date_order",
// "number_kind", "reapply") and the view before it.
struct ViewChange {
  std::string op;
  ViewSnapshot state;

  bool operator==(const ViewChange&) const = default;
};

// The pending report of a view operation, carried through its view job.
struct ViewReport {
  ViewOp op = ViewOp::sort;
  ViewSource source = ViewSource::header;
  std::chrono::steady_clock::time_point started;

  bool operator==(const ViewReport&) const = default;
};

}  // namespace tsr
