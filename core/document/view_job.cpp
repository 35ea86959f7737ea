#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/job_slot.h"
#include "core/view/view_run.h"

namespace tsr {
namespace {

// Sorts and filters: the steps that decide the row list.
std::vector<ViewStep> keyedSteps(const std::vector<ViewStep>& steps) {
  std::vector<ViewStep> keyed;
  for (const ViewStep& step : steps) {
    if (step.op() != ViewOp::hide) keyed.push_back(step);
  }
  return keyed;
}

// Adds every key of either map whose entry differs between them (an
// absent entry differs from a present one).
template <typename Map>
void addDifferingKeys(const Map& a, const Map& b, std::set<int64_t>& out) {
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end() || other->second != value) out.insert(key);
  }
  for (const auto& [key, value] : b) {
    if (!a.count(key)) out.insert(key);
  }
}

// Drops a row list that may be the last hold on it off the main thread:
// freeing millions of rows there would cost the grid a frame.
void releaseAside(RowList rows, Executor& executor) {
  if (!rows || rows.use_count() > 1) return;
  executor.enqueue([rows = std::move(rows)]() mutable { rows.reset(); });
}

}  // namespace

std::optional<Task<void>> DocumentModel::install(const ViewSnapshot& snapshot,
                                                 std::optional<ViewReport> report, bool force) {
  assertOnMain();
  const std::vector<ViewStep> keyed = keyedSteps(*snapshot.steps);
  bool changed = force || keyed != keyedSteps(*book_.steps());

  std::set<int64_t> changedColumns;
  addDifferingKeys(snapshot.overrides, book_.overrides(), changedColumns);
  addDifferingKeys(snapshot.types, book_.typeSettings(), changedColumns);
  const std::vector<int64_t> used = ViewEngine::dataColumns(keyed);
  for (const int64_t column : changedColumns) {
    forgetColumnData(column);
    if (std::find(used.begin(), used.end(), column) != used.end()) changed = true;
  }
  const bool refreshAlignments = !changedColumns.empty() || snapshot.aligns != book_.alignSettings();

  book_.install(snapshot);

  if (refreshAlignments) refreshColumnAlignments();
  checkDateColumns(std::vector<int64_t>(changedColumns.begin(), changedColumns.end()));
  book_.forgetCache();
  scheduleViewSave();

  std::optional<Task<void>> job;
  if (snapshot.rows) {
    book_.raiseJobSerial();
    book_.setRows(snapshot.rows);
    book_.setNeedsReapply(snapshot.needsReapply);
    reportViewOperation(report);
  } else if (keyed.empty()) {
    // Raised whether or not a row list is shown: a job still running for
    // the steps just removed (a first sort undone) must not install its rows.
    book_.raiseJobSerial();
    book_.setRows(nullptr);
    book_.setNeedsReapply(false);
    reportViewOperation(report);
  } else if (changed) {
    job = startViewJob(report);
  } else {
    reportViewOperation(report);
  }
  prepareNumberKindLabels();
  return job;
}

Task<void> DocumentModel::startViewJob(std::optional<ViewReport> report) {
  assertOnMain();
  const int64_t serial = book_.raiseJobSerial();
  // A token of its own, started after this main-thread step: neither a
  // cancelled caller nor the load task cuts the job (and its scans) short.
  Task<void> job = startAfter(
      book_.job(), services_.runtime.main(),
      [weak = weak_from_this(), serial, report] { return runViewJob(weak, serial, report); });
  book_.setJob(job);
  return job;
}

Task<void> DocumentModel::runViewJob(std::weak_ptr<DocumentModel> weak, int64_t serial,
                                     std::optional<ViewReport> report) {
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self || self->lifecycle_.isClosed() || self->phase_.kind() != DocumentPhase::Case::indexed) co_return;
  MainActor& main = self->services_.runtime.main();
  Executor& compute = self->services_.runtime.compute();

  ViewBook& book = self->book_;
  const int64_t tableGeneration = book.tableGeneration();
  std::map<int64_t, int64_t> listed;
  // Copies and shared handles: nothing row-sized is copied here.
  ViewEngine::Job input{self->table_,
                        self->overlay_,
                        *book.steps(),
                        {},
                        {},
                        book.overrides(),
                        self->chosenColumnTypes(),
                        self->book_.localeOrder(),
                        self->services_.locale};
  for (const int64_t column : ViewEngine::dataColumns(*book.steps())) {
    listed.emplace(column, book.generation(column));
    if (const auto it = book.data().find(column); it != book.data().end()) input.data.emplace(*it);
    if (const auto it = book.sorted().find(column); it != book.sorted().end()) input.sorted.emplace(*it);
  }
  self.reset();  // held weakly while the engine runs

  Task<ViewEngine::Result> running = runCancellable(
      [input = std::move(input), &compute]() mutable {
        return ViewEngine::run(std::move(input), compute);
      },
      compute);
  ViewEngine::Result outcome = co_await running;
  if (!co_await retake(weak, self, main)) co_return;  // gone or closed: no merge, no report
  // Cancelled (the document is ending): the run may have stopped part way.
  if (currentCancel().isCancelled()) co_return;

  ViewBook& merged = self->book_;
  const bool tableHeld = merged.tableGeneration() == tableGeneration;
  auto columnHeld = [&](int64_t column) {
    const auto it = listed.find(column);
    return it != listed.end() && merged.generation(column) == it->second;
  };
  bool fresh = tableHeld;
  for (const auto& [column, generation] : listed) fresh = fresh && columnHeld(column);
  if (tableHeld) {
    // Data first: storing a column's data drops its sorted column. What the
    // job was given comes back too; the store keeps what the book has.
    for (auto& [column, data] : outcome.data) {
      if (columnHeld(column)) self->storeColumnData(std::move(data), column);
    }
    for (auto& [column, sorted] : outcome.sorted) {
      if (columnHeld(column) && !merged.sorted().count(column)) {
        merged.setSorted(column, std::move(sorted));
      }
    }
    if (merged.jobSerial() == serial) {
      releaseAside(merged.exchangeRows(std::move(outcome.rows)), compute);
      merged.setNeedsReapply(!fresh);
      merged.forgetCache();
    }
  }
  self->reportViewOperation(report);
}

void DocumentModel::forgetAllColumnData() {
  book_.forgetAllColumns();
}

void DocumentModel::invalidateViewData() {
  assertOnMain();
  forgetAllColumnData();
  book_.dropRows();
  book_.forgetCache();
}

void DocumentModel::scheduleViewSave() {
  assertOnMain();
  if (!services_.views || savedView_.saveTask() || identity_.isEmptySheet()) return;
  savedView_.schedule(scheduleWeakly(1.0, [](DocumentModel& document) {
    document.savedView_.saveFired();
    document.saveView();
  }));
}

}  // namespace tsr
