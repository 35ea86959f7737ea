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
#include "core/foundation/scheduler.h"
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
// columns (before hiding), unless a field says base column: the column's
// position in the file, reached through the overlay's column axis.
struct ViewBook {
  ViewSteps steps;
  // The rows the grid shows, in view order; null: every row in order. Made
  // as mutable vectors (shared as const), so that a list the book alone
  // holds can take appended rows without a copy.
  RowList rows;
  // The row list stays although data under a sort or filter changed.
  bool needsReapply = false;
  std::map<int64_t, DateOrder> overrides;
  std::map<int64_t, ColumnTypeSetting> typeSettings;
  std::map<int64_t, ColumnAlignSetting> alignSettings;
  std::map<int64_t, NumberKind> kindPicks;
  // Per column; absent until computed.
  std::optional<std::vector<std::optional<NumberKind>>> detectedKinds;
  // By base column: types fixed by a result tab's stored columns.
  std::map<int64_t, ColumnType> keptTypes;
  // By base column: tallies of the first 1000 data rows.
  std::vector<TypeTally> sample;
  std::map<int64_t, ColumnTypeInfo> inferred;
  // By base column: widths given back when column edits are dropped.
  std::map<int64_t, double> keptWidths;
  std::map<int64_t, std::shared_ptr<const ColumnData>> data;
  std::map<int64_t, std::shared_ptr<const SortedColumn>> sorted;
  // Raised whenever a column's data is forgotten; a missing entry counts as 0.
  std::map<int64_t, int64_t> generations;
  // Raised whenever the table or its row structure changes.
  int64_t tableGeneration = 0;
  // Column-data computations in flight; a cancelled one gives null.
  std::map<int64_t, Task<std::shared_ptr<const ColumnData>>> checks;
  std::optional<Task<void>> job;
  // Serial of the latest view job; also raised when the row list is replaced
  // or dropped outside a job.
  int64_t jobSerial = 0;
  std::optional<ViewState> cache;
  std::optional<std::string> savedID;
  std::optional<int64_t> headerRow;
  std::shared_ptr<ScheduledTask> saveTask;
  // The file and the bookmark last made for it; made again when the file moves.
  std::optional<std::pair<std::filesystem::path, std::optional<std::vector<uint8_t>>>> bookmark;
  std::optional<SelectionSummary> summary;
  std::optional<std::string> selectionText;
  std::optional<std::string> rawText;
  std::optional<Task<void>> summaryTask;
  int64_t summarySerial = 0;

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
