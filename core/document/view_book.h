#pragma once

// The whole view side of one document in one value: the steps, the user's
// per-column settings, what was computed for columns, the row list of the
// last view job, the counters that let late background results be dropped,
// the cached view state and the pending tasks of the view side. Every field
// changes only through the named operations below.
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
  // The date order of the locale, which a column without its own reads in.
  explicit ViewBook(DateOrder localeOrder = DateOrder::monthDay) : localeOrder_(localeOrder) {}

  DateOrder localeOrder() const { return localeOrder_; }

  // The view: its steps and the rows the grid shows, in view order; null:
  // every row in order. Row lists are made as mutable vectors (shared as
  // const), so that a list the book alone holds can take appended rows
  // without a copy.
  const ViewSteps& steps() const { return steps_; }
  void setSteps(ViewSteps steps) { steps_ = std::move(steps); }
  void setSteps(std::vector<ViewStep> steps) { steps_ = ViewSteps(std::move(steps)); }
  void addStep(ViewStep step) { steps_.write().push_back(std::move(step)); }
  const RowList& rows() const { return rows_; }
  void setRows(RowList rows) { rows_ = std::move(rows); }
  // Installs a new list; answers the one it replaces.
  RowList exchangeRows(RowList rows) { return std::exchange(rows_, std::move(rows)); }
  // Appends the rows [from, to) to the shown list, in place when the book
  // is the list's one holder; nothing without a list.
  void appendRows(uint32_t from, uint32_t to);
  // The row list stays although data under a sort or filter changed.
  bool needsReapply() const { return needsReapply_; }
  void setNeedsReapply(bool stale) { needsReapply_ = stale; }

  // The user's per-column settings.
  const std::map<int64_t, DateOrder>& overrides() const { return overrides_; }
  void setOverride(int64_t column, DateOrder order) { overrides_[column] = order; }
  void forgetOverride(int64_t column) { overrides_.erase(column); }
  void replaceOverrides(std::map<int64_t, DateOrder> overrides) {
    overrides_ = std::move(overrides);
  }
  const std::map<int64_t, ColumnTypeSetting>& typeSettings() const { return typeSettings_; }
  void setTypeSetting(int64_t column, ColumnTypeSetting setting) {
    typeSettings_[column] = setting;
  }
  void forgetTypeSetting(int64_t column) { typeSettings_.erase(column); }
  void replaceTypeSettings(std::map<int64_t, ColumnTypeSetting> settings) {
    typeSettings_ = std::move(settings);
  }
  const std::map<int64_t, ColumnAlignSetting>& alignSettings() const { return alignSettings_; }
  void setAlignSetting(int64_t column, ColumnAlignSetting setting) {
    alignSettings_[column] = setting;
  }
  void forgetAlignSetting(int64_t column) { alignSettings_.erase(column); }
  void replaceAlignSettings(std::map<int64_t, ColumnAlignSetting> settings) {
    alignSettings_ = std::move(settings);
  }
  const std::map<int64_t, NumberKind>& kindPicks() const { return kindPicks_; }
  void setKindPick(int64_t column, NumberKind kind) { kindPicks_[column] = kind; }
  void forgetKindPick(int64_t column) { kindPicks_.erase(column); }
  void replaceKindPicks(std::map<int64_t, NumberKind> picks) { kindPicks_ = std::move(picks); }

  // What was found out about columns. Detected kinds: per column, absent
  // until computed. Kept types, sample, kept widths: by base column.
  const std::optional<std::vector<std::optional<NumberKind>>>& detectedKinds() const {
    return detectedKinds_;
  }
  void setDetectedKinds(std::vector<std::optional<NumberKind>> kinds) {
    detectedKinds_ = std::move(kinds);
  }
  void forgetDetectedKinds() { detectedKinds_.reset(); }
  // Types fixed by a result tab's stored columns.
  const std::map<int64_t, ColumnType>& keptTypes() const { return keptTypes_; }
  void setKeptType(int64_t column, ColumnType type) { keptTypes_[column] = type; }
  void replaceKeptTypes(std::map<int64_t, ColumnType> types) { keptTypes_ = std::move(types); }
  // Tallies of the first 1000 data rows; a new sample forgets the detected
  // number kinds, which it decides.
  const std::vector<TypeTally>& sample() const { return sample_; }
  void replaceSample(std::vector<TypeTally> sample);
  const std::map<int64_t, ColumnTypeInfo>& inferred() const { return inferred_; }
  void setInferred(int64_t column, ColumnTypeInfo info) { inferred_[column] = std::move(info); }
  void forgetInferred(int64_t column) { inferred_.erase(column); }
  // Widths given back when column edits are dropped.
  const std::map<int64_t, double>& keptWidths() const { return keptWidths_; }
  void keepWidth(int64_t baseColumn, double width) { keptWidths_[baseColumn] = width; }
  void forgetKeptWidths() { keptWidths_.clear(); }

  // Computed column data and the counters that let late results be dropped.
  const std::map<int64_t, std::shared_ptr<const ColumnData>>& data() const { return data_; }
  void setData(int64_t column, std::shared_ptr<const ColumnData> data) {
    data_[column] = std::move(data);
  }
  const std::map<int64_t, std::shared_ptr<const SortedColumn>>& sorted() const { return sorted_; }
  void setSorted(int64_t column, std::shared_ptr<const SortedColumn> sorted) {
    sorted_[column] = std::move(sorted);
  }
  void forgetSorted(int64_t column) { sorted_.erase(column); }
  // Raised whenever a column's data is forgotten; a missing entry counts as 0.
  const std::map<int64_t, int64_t>& generations() const { return generations_; }
  int64_t generation(int64_t column) const;
  void setGeneration(int64_t column, int64_t generation) { generations_[column] = generation; }
  // Forgetting a column's data: results computed before are dropped.
  void raiseGeneration(int64_t column) { generations_[column] = generation(column) + 1; }
  // Raised whenever the table or its row structure changes.
  int64_t tableGeneration() const { return tableGeneration_; }
  void raiseTableGeneration() { ++tableGeneration_; }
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
  // Drops the data, sorted forms and detected kinds of every column (the
  // inferred types too, with `inferred`), keeping the counters.
  void forgetComputed(bool inferred);
  // Carries data, sorted forms, inferred types and generations through an
  // old-to-new column map (negative: gone); forgets the detected kinds.
  void remapComputed(const std::vector<int64_t>& columns);

  // The view job in flight and the serial of the latest one; the serial is
  // also raised when the row list is replaced or dropped outside a job.
  const std::optional<Task<void>>& job() const { return job_; }
  void setJob(Task<void> job) { job_ = std::move(job); }
  void cancelJob();
  int64_t jobSerial() const { return jobSerial_; }
  // A new job, or rows installed outside one: what older jobs bring is dropped.
  int64_t raiseJobSerial() { return ++jobSerial_; }
  // Drops a shown row list (back to every row in order) and raises the
  // serial, so that a job in flight cannot install its rows.
  void dropRows();

  // The cached view state, built when a change dropped it.
  const std::optional<ViewState>& cache() const { return cache_; }
  const ViewState& keepCache(ViewState state) { return cache_.emplace(std::move(state)); }
  void forgetCache() { cache_.reset(); }
  // The header row the view remembers for its file: the chosen layout's
  // title record, none under the detected layout.
  const std::optional<int64_t>& headerRow() const { return headerRow_; }
  void setHeaderRow(std::optional<int64_t> row) { headerRow_ = row; }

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
  // Cancels every task of the book (the document's end); the values stay.
  void cancelTasks();

 private:
  DateOrder localeOrder_;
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
  std::optional<int64_t> headerRow_;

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
