#pragma once

// One open document: a CSV file, a new or pasted untitled sheet, the empty
// sheet of a new window, or the document behind a result tab. The host makes
// one per window or tab, drives it through its operations and watches it
// through its callbacks.
//
// Concurrency contract:
// - Every field lives on the runtime's main actor. Operations that wait
//   begin with `co_await ensureOn(main)`; every other operation must be
//   called on the main thread (asserted).
// - Documents are made by the static factories and owned by std::shared_ptr.
//   A waiting public operation keeps shared_from_this() in its frame; a task
//   or timer action the document starts holds it weakly, takes it again after
//   every await and ends once it is gone or closed. Background work receives
//   copies (table, overlay, paths, draft, store), never the document, so a
//   document always dies on the main thread; its destructor cancels its
//   tasks and timers.
// - A background result is applied only while the document is open and its
//   generation is the one the work began under.
// - A task the document starts for itself (the load) runs under a fresh
//   cancellation token, so no caller's cancellation cuts it short; work a
//   caller waits for is that caller's child.
// - Waiters are resumed through the main actor's queue, never inline, in the
//   order they joined; one that joins during a release waits for the next.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <unicode/locid.h>

#include "core/csv/column_type.h"
#include "core/csv/csv_table.h"
#include "core/document/base_copy.h"
#include "core/document/column_layout_values.h"
#include "core/document/document_reading.h"
#include "core/document/document_values.h"
#include "core/document/header_row.h"
#include "core/document/result_columns.h"
#include "core/document/sort_icon.h"
#include "core/document/status_line.h"
#include "core/document/table_edits.h"
#include "core/document/title_path.h"
#include "core/document/undo_entry.h"
#include "core/document/view_book.h"
#include "core/drafts/draft.h"
#include "core/drafts/draft_info.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/overlay.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/foundation/error_context.h"
#include "core/foundation/retake.h"
#include "core/foundation/run_cancellable.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/waiter_list.h"
#include "core/foundation/write_chain.h"
#include "core/view/column_data.h"
#include "core/view/column_menu.h"
#include "core/view/column_settings.h"
#include "core/view/comparison.h"
#include "core/view/filter.h"
#include "core/view/number_kinds.h"
#include "core/view/selection_summary.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr {

class CSVFile;
class TextCollation;
class ViewStore;
struct SavedView;
namespace testing {
struct DocumentAccess;
}

// The document's clock text: 24-hour "HH:mm" in the local time zone, ASCII
// digits whatever the document's locale (clockText).
class ClockFormatter {
 public:
  std::string string(Date date) const;
};

// One queued working-copy write.
struct WorkingCopyJob {
  Draft draft;
  CSVTable table;
  Overlay overlay;
};

// A finished save as: what went wrong after the new file was in place.
struct SaveAsDone {
  std::optional<std::string> folderFlush;  // the cause of a failed folder flush
  std::optional<AppError> deleteFailure;   // dropping the old draft's edits failed
};

// A background fingerprint of the original, with the stamp the file had when
// it began.
struct PendingHash {
  std::filesystem::path url;
  FileStamp stamp;
  Task<std::variant<Fingerprint, AppError>> task;
};

class DocumentModel final : public std::enable_shared_from_this<DocumentModel> {
  struct Made {};  // only the factories construct

 public:
  using Now = std::function<Date()>;

  static constexpr int64_t newSheetColumns = 26;
  static constexpr int64_t newSheetRows = 1000;

  // A document for a file, not yet read; reading starts with load().
  // `views` absent: views are neither restored nor saved.
  static std::shared_ptr<DocumentModel> make(std::filesystem::path url, OpenSource source,
                                             DraftStore store, std::shared_ptr<Telemetry> telemetry,
                                             std::shared_ptr<Scheduler> scheduler, Now now,
                                             GridMetrics metrics, std::optional<DraftID> draftID,
                                             std::shared_ptr<ViewStore> views, icu::Locale locale,
                                             Runtime runtime = Runtime::shared());
  // The empty sheet of a new window: indexed at once; reports
  // "empty_sheet_shown".
  static std::shared_ptr<DocumentModel> emptySheet(DraftStore store,
                                                   std::shared_ptr<Telemetry> telemetry,
                                                   std::shared_ptr<Scheduler> scheduler, Now now,
                                                   GridMetrics metrics,
                                                   std::shared_ptr<ViewStore> views,
                                                   icu::Locale locale,
                                                   Runtime runtime = Runtime::shared());
  // A blank sheet of newSheetRows by newSheetColumns, indexed at once, with
  // no draft until its first edit.
  static std::shared_ptr<DocumentModel> newSheet(DraftStore store,
                                                 std::shared_ptr<Telemetry> telemetry,
                                                 std::shared_ptr<Scheduler> scheduler, Now now,
                                                 GridMetrics metrics, std::string name,
                                                 std::shared_ptr<ViewStore> views,
                                                 icu::Locale locale,
                                                 Runtime runtime = Runtime::shared());
  // An untitled sheet reopened from its draft; load() finds the draft again
  // by its id.
  static std::shared_ptr<DocumentModel> make(const Draft& untitledDraft, DraftStore store,
                                             std::shared_ptr<Telemetry> telemetry,
                                             std::shared_ptr<Scheduler> scheduler, Now now,
                                             GridMetrics metrics, std::shared_ptr<ViewStore> views,
                                             icu::Locale locale,
                                             Runtime runtime = Runtime::shared());

  // Reads nothing, starts nothing, reports nothing; use the factories.
  DocumentModel(Made, std::filesystem::path url, OpenSource source, DraftStore store,
                std::shared_ptr<Telemetry> telemetry, std::shared_ptr<Scheduler> scheduler, Now now,
                GridMetrics metrics, std::optional<DraftID> draftID,
                std::shared_ptr<ViewStore> views, icu::Locale locale, Runtime runtime);
  ~DocumentModel();
  DocumentModel(const DocumentModel&) = delete;
  DocumentModel& operator=(const DocumentModel&) = delete;

  // --- For the host.
  void setOnChange(std::function<void()> callback);
  void setOnViewUndoStep(std::function<void()> callback);
  void setOnSelectionChange(std::function<void()> callback);
  const std::filesystem::path& url() const { return url_; }
  const DocumentPhase& phase() const { return phase_; }
  const CSVTable& table() const { return table_; }
  const Overlay& overlay() const { return overlay_; }
  const std::optional<Banner>& banner() const { return banner_; }
  bool keepDraftAvailable() const { return keepDraftAvailable_; }
  int64_t rejectedJournalLines() const { return rejectedJournalLines_; }
  const std::vector<double>& columnWidths() const { return columnWidths_; }
  const std::vector<ColumnAlignment>& columnAlignments() const { return columnAlignments_; }
  bool isUntitled() const { return isUntitled_; }
  bool isEmptySheet() const { return isEmptySheet_; }
  const std::string& untitledName() const { return untitledName_; }
  void setUntitledName(std::string name);
  bool isSaving() const { return isSaving_; }

  std::optional<DraftID> draftID() const;
  bool canUndo() const;
  bool canRedo() const;
  // Built afresh on each call.
  StatusLine statusLine() const;

  // Waits until the phase is indexed or failed, or the document is closed.
  Task<void> loaded();

  // The host showed the title's path menu; the user chose one of its items.
  void titlePathShown(TitlePathVia via, bool untitled);
  void titlePathChosen(const TitlePathItem& item);

  // --- For the core's other parts (the document's other operations, the
  // view side, the tabs model); not offered to the host.
  OpenSource source() const { return source_; }
  const DraftStore& store() const { return store_; }
  Telemetry& telemetry() const { return *telemetry_; }
  Scheduler& scheduler() const { return *scheduler_; }
  const Runtime& runtime() const { return runtime_; }
  Date now() const { return now_(); }
  const GridMetrics& metrics() const { return metrics_; }
  const ClockFormatter& clockFormatter() const { return clockFormatter_; }
  const std::shared_ptr<ViewStore>& views() const { return views_; }
  const icu::Locale& locale() const { return locale_; }
  DateOrder localeOrder() const { return localeOrder_; }
  ViewBook& book() { return book_; }
  const ViewBook& book() const { return book_; }
  const std::optional<Draft>& draft() const { return draft_; }
  const std::vector<UndoEntry>& undoStack() const { return undoStack_; }
  const std::vector<UndoEntry>& redoStack() const { return redoStack_; }
  const std::optional<GridSelection>& selection() const { return selection_; }
  bool isClosed() const { return isClosed_; }
  int64_t generation() const { return generation_; }
  const std::optional<DraftID>& requestedDraftID() const { return requestedDraftID_; }
  const std::optional<Draft>& shell() const { return shell_; }
  bool isResult() const { return isResult_; }
  int64_t journalLength() const { return journalLength_; }
  void setStatusSink(std::function<void(const StatusMessage&)> sink);
  const std::optional<Overlay>& savedOverlay() const { return savedOverlay_; }

  // The overlay's column axis length when present, else the table's count.
  int64_t columnCount() const { return overlay_.columnLimit(table_); }
  // The rows as the overlay shows them.
  int64_t rowCount() const { return overlay_.rowCount(table_); }
  // The shown name of every column, in column order.
  std::vector<std::string> columnNames() const;

  // What the grid and the query side show: the cached view state, built
  // when a change dropped it. A value; its row list is shared, not copied.
  ViewState view();
  // The view state of the current book, table and overlay; changes nothing.
  ViewState makeViewState() const;

  // Setting indexed or failed releases the load waiters; loading and
  // preview release nobody.
  void setPhase(DocumentPhase phase);
  // Forgets the cached view state and the detected number kinds.
  void setTable(CSVTable table);
  // Forgets the detected number kinds.
  void setOverlay(Overlay overlay);

  // Records an undoable view step once it is decided: pushes the view entry
  // under op with the book's undo snapshot taken before anything changed,
  // empties the redo stack and calls onViewUndoStep.
  void pushViewUndo(std::string op, ViewSnapshot before);
  // The same for any entry of the view side (a header-row choice).
  void pushUndoStep(UndoEntry entry);

  // Releases every caller in one of the three waiter lists, in join order,
  // through the main actor's queue. The list is emptied first, so a caller
  // that joins while the others are released waits for the next release.
  void resumeWaiters(WaiterList& list);

  // Runs work (a function of copies, never of the document) on the
  // runtime's compute pool as a child of the calling task, then
  // apply(document, value) on the main actor, but only while the document
  // lives, is open and no read began since. Holds the document weakly
  // throughout; gives whether the result was applied. Await it named.
  template <typename Work, typename Apply>
  Task<bool> runInBackground(Work work, Apply apply);
  // Starts make() on the main actor as a task of the document's own, under
  // a fresh cancellation token (the load, for one). Like every task of the
  // document, what make() starts holds the document weakly.
  template <typename Make>
  auto startOwnTask(Make make);
  // Schedules action(document) on the main thread after the delay through
  // the document's scheduler; the action holds the document weakly and does
  // nothing once it is gone or closed.
  std::shared_ptr<ScheduledTask> scheduleWeakly(double after,
                                                std::function<void(DocumentModel&)> action);

  // --- Column types and column data checks (column_types.cpp).
  // A column is a position among the document's current columns (hidden
  // ones included); its base column is its position in the file's table.
  // Type questions answer at once from what is at hand: stored data, the
  // settings, the kept types and the sample tallies.
  ColumnTypeInfo columnTypeInfo(int64_t column) const;
  ColumnType columnType(int64_t column) const;
  // The type a setting or a result tab's kept type fixes, if any.
  std::optional<ColumnType> chosenType(int64_t column) const;
  std::map<int64_t, ColumnType> chosenColumnTypes() const;
  // The sample's tally of the base column; an empty tally for an inserted
  // column or one past the sample.
  TypeTally sampleTally(int64_t column) const;
  // The type of the last stored data, else decided from the sample.
  ColumnTypeInfo inferredInfo(int64_t column) const;
  // The column's full data: stored, else from its check (shared by every
  // caller while it runs, started under a token of its own), stored only
  // when neither the column nor the table changed meanwhile. Null for a
  // column outside the document, a closed document or a cancelled check.
  Task<std::shared_ptr<const ColumnData>> columnData(int64_t column);
  // The type after the column's full check.
  Task<ColumnType> checkedColumnType(int64_t column);
  // Keeps the first data stored for a column until it is forgotten.
  void storeColumnData(std::shared_ptr<const ColumnData> data, int64_t column);
  void forgetColumnData(int64_t column);
  // Every column's data, types, sorted keys and checks, under a new table
  // generation.
  void forgetAllColumnData();
  // Checks, one after another, those of the columns whose type setting is date.
  void checkDateColumns(const std::vector<int64_t>& columns);
  void cancelColumnChecks();
  // The one alignment rule: the align setting, else whether the column's
  // type is number.
  bool alignsTrailing(int64_t column) const;
  // Rewrites the entries of columnAlignments that the rule now answers otherwise.
  void refreshColumnAlignments();

  // --- Column settings and date orders as the user chose them
  // (column_type_settings.cpp, date_order.cpp).
  // The book's entry, else automatic.
  ColumnTypeSetting columnTypeSetting(int64_t column) const;
  ColumnAlignSetting columnAlignSetting(int64_t column) const;
  // The order a date column is read in: the one its values decide, else the
  // user's switch while both readings fit, else the locale's; none for a
  // column that is not a date column.
  std::optional<DateOrder> dateOrder(int64_t column) const;

  // --- The view job (view_job.cpp) and its report (view_report.cpp).
  // Starts a view job behind the latest one; answers it (also kept in the book).
  Task<void> startViewJob(std::optional<ViewReport> report);
  // Saves the view 1.0 s after the first change while no save is pending.
  void scheduleViewSave();
  // The status text and op_applied of a finished view operation (none for
  // undo and redo), then the selection summary and onChange.
  void reportViewOperation(const std::optional<ViewReport>& report);
  std::optional<std::string> viewStatusText(ViewOp op);

#include "core/document/reading_members.h"
#include "core/document/document_views.h"
#include "core/document/editing_members.h"
#include "core/document/table_edit_members.h"
#include "core/document/selection_members.h"
#include "core/document/clipboard_members.h"
#include "core/document/results_members.h"
#include "core/document/saving_members.h"
#include "core/document/draft_members.h"
#include "core/document/view_steps_members.h"
#include "core/document/upkeep_members.h"
#include "core/document/chips_members.h"

 private:
  template <typename Work, typename Apply>
  static Task<bool> backgroundResult(std::weak_ptr<DocumentModel> weak, MainActor& main,
                                     int64_t generation, Task<std::invoke_result_t<Work&>> running,
                                     Apply apply);
  void assertOnMain() const;
  static Task<std::shared_ptr<const ColumnData>> scanColumn(CSVTable table, Overlay overlay,
                                                            int64_t column,
                                                            std::optional<DateOrder> override,
                                                            std::optional<ColumnType> chosen,
                                                            DateOrder localeOrder,
                                                            Executor& executor);
  static Task<void> runViewJob(std::weak_ptr<DocumentModel> weak,
                               std::optional<Task<void>> previous, int64_t serial,
                               std::optional<ViewReport> report);
  friend struct testing::DocumentAccess;

  // Fields in the order of the document's record; the first ten and
  // requestedDraftID never change after construction.
  OpenSource source_;
  DraftStore store_;
  std::shared_ptr<Telemetry> telemetry_;
  std::shared_ptr<Scheduler> scheduler_;
  // Beside the scheduler: the main actor and the background executors.
  Runtime runtime_;
  Now now_;
  GridMetrics metrics_;
  ClockFormatter clockFormatter_;
  std::shared_ptr<ViewStore> views_;
  icu::Locale locale_;
  DateOrder localeOrder_;
  ViewBook book_;
  std::function<void()> onChange_;
  std::function<void()> onViewUndoStep_;
  std::function<void()> onSelectionChange_;
  std::filesystem::path url_;
  DocumentPhase phase_;
  CSVTable table_;
  Overlay overlay_;
  std::optional<Banner> banner_;
  bool keepDraftAvailable_ = true;
  int64_t rejectedJournalLines_ = 0;
  std::vector<double> columnWidths_;
  std::vector<ColumnAlignment> columnAlignments_;
  bool isUntitled_ = false;
  bool isEmptySheet_ = false;
  std::string untitledName_ = "Untitled";
  std::optional<SheetSize> minimumSize_;
  bool readsNoFile_ = false;
  WaiterList loadWaiters_;
  WaiterList settleWaiters_;
  std::optional<WorkingCopyJob> queuedWrite_;
  bool isWriting_ = false;
  std::optional<Draft> draft_;
  std::optional<std::filesystem::path> readURL_;
  std::optional<Fingerprint> baseFingerprint_;
  std::optional<Date> draftSavedAt_;
  std::vector<UndoEntry> undoStack_;
  std::vector<UndoEntry> redoStack_;
  std::optional<GridSelection> selection_;
  std::shared_ptr<ScheduledTask> selectionTask_;
  std::shared_ptr<ScheduledTask> workingCopyTask_;
  std::shared_ptr<ScheduledTask> scrollGesture_;
  bool dontAskAgain_ = false;
  bool isClosed_ = false;
  int64_t generation_ = 0;
  std::optional<Task<void>> loadTask_;
  std::optional<DraftID> requestedDraftID_;
  bool isSaving_ = false;
  WaiterList saveWaiters_;
  std::optional<PendingHash> pendingHash_;
  bool keptOverChangedOriginal_ = false;
  bool originalTrashed_ = false;
  std::optional<Draft> shell_;
  bool isResult_ = false;
  int64_t journalLength_ = 0;
  std::function<void(const StatusMessage&)> statusSink_;
  std::optional<int64_t> savedLines_;
  std::optional<Overlay> savedOverlay_;
  // View records written on the I/O lane, in the order they were saved.
  WriteChain viewWrites_;
};

template <typename Work, typename Apply>
Task<bool> DocumentModel::runInBackground(Work work, Apply apply) {
  assertOnMain();
  Task<std::invoke_result_t<Work&>> running = runCancellable(std::move(work), runtime_.compute());
  return backgroundResult<Work>(weak_from_this(), runtime_.main(), generation_, std::move(running),
                                std::move(apply));
}

template <typename Work, typename Apply>
Task<bool> DocumentModel::backgroundResult(std::weak_ptr<DocumentModel> weak, MainActor& main,
                                           int64_t generation,
                                           Task<std::invoke_result_t<Work&>> running, Apply apply) {
  auto value = co_await running;
  std::shared_ptr<DocumentModel> self;
  if (!co_await retake(weak, self, main)) co_return false;  // gone or closed
  if (self->generation_ != generation) co_return false;
  apply(*self, std::move(value));
  co_return true;
}

template <typename Make>
auto DocumentModel::startOwnTask(Make make) {
  assertOnMain();
  return detached(std::move(make), runtime_.main());
}

}  // namespace tsr
