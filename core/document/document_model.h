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
#include "core/document/document_services.h"
#include "core/document/column_layout_values.h"
#include "core/document/document_draft.h"
#include "core/document/document_identity.h"
#include "core/document/document_lifecycle.h"
#include "core/document/document_selection.h"
#include "core/document/document_reading.h"
#include "core/document/document_values.h"
#include "core/document/draft_banner.h"
#include "core/document/grid_column_layout.h"
#include "core/document/header_row.h"
#include "core/document/host_callbacks.h"
#include "core/document/result_columns.h"
#include "core/document/save_slot.h"
#include "core/document/saved_view_state.h"
#include "core/document/sort_icon.h"
#include "core/document/status_line.h"
#include "core/document/table_edits.h"
#include "core/document/title_path.h"
#include "core/document/undo_entry.h"
#include "core/document/undo_history.h"
#include "core/document/view_book.h"
#include "core/document/working_copy.h"
#include "core/drafts/draft.h"
#include "core/drafts/draft_info.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/overlay.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/foundation/error_context.h"
#include "core/foundation/retake.h"
#include "core/foundation/owner_tasks.h"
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
class PendingFingerprint;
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


// A finished save as: what went wrong after the new file was in place.
struct [[nodiscard]] SaveAsDone {
  std::optional<std::string> folderFlush;  // the cause of a failed folder flush
  std::optional<AppError> deleteFailure;   // dropping the old draft's edits failed
};


class DocumentModel final : public std::enable_shared_from_this<DocumentModel> {
  struct Made {};  // only the factories construct

 public:
  using Now = std::function<Date()>;

  static constexpr int64_t newSheetColumns = 26;
  static constexpr int64_t newSheetRows = 1000;

  // A document for a file, not yet read; reading starts with load().
  static std::shared_ptr<DocumentModel> make(std::filesystem::path url, OpenSource source,
                                             DocumentServices services,
                                             std::optional<DraftID> draftID);
  // The empty sheet of a new window: indexed at once; reports
  // "empty_sheet_shown".
  static std::shared_ptr<DocumentModel> emptySheet(DocumentServices services);
  // A blank sheet of newSheetRows by newSheetColumns, indexed at once, with
  // no draft until its first edit.
  static std::shared_ptr<DocumentModel> newSheet(DocumentServices services, std::string name);
  // An untitled sheet reopened from its draft; load() finds the draft again
  // by its id.
  static std::shared_ptr<DocumentModel> make(const Draft& untitledDraft, DocumentServices services);

  // Reads nothing, starts nothing, reports nothing; use the factories.
  DocumentModel(Made, std::filesystem::path url, OpenSource source, DocumentServices services,
                std::optional<DraftID> draftID);
  ~DocumentModel();
  DocumentModel(const DocumentModel&) = delete;
  DocumentModel& operator=(const DocumentModel&) = delete;

  // --- For the host.
  void setOnChange(std::function<void()> callback);
  void setOnViewUndoStep(std::function<void()> callback);
  void setOnSelectionChange(std::function<void()> callback);
  const std::filesystem::path& url() const { return identity_.url(); }
  const DocumentPhase& phase() const { return phase_; }
  const CSVTable& table() const { return table_; }
  const Overlay& overlay() const { return overlay_; }
  const std::optional<Banner>& banner() const { return draftBanner_.banner(); }
  bool keepDraftAvailable() const { return draftBanner_.keepAvailable(); }
  int64_t rejectedJournalLines() const { return draftBanner_.rejectedJournalLines(); }
  const std::vector<double>& columnWidths() const { return columnLayout_.widths(); }
  const std::vector<ColumnAlignment>& columnAlignments() const {
    return columnLayout_.alignments();
  }
  bool isUntitled() const { return identity_.isUntitled(); }
  bool isEmptySheet() const { return identity_.isEmptySheet(); }
  const std::string& untitledName() const { return identity_.untitledName(); }
  void setUntitledName(std::string name);
  bool isSaving() const { return saveSlot_.isSaving(); }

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
  OpenSource source() const { return identity_.source(); }
  const DocumentServices& services() const { return services_; }
  const DraftStore& store() const { return services_.store; }
  Telemetry& telemetry() const { return *services_.telemetry; }
  Scheduler& scheduler() const { return *services_.scheduler; }
  const Runtime& runtime() const { return services_.runtime; }
  Date now() const { return services_.now(); }
  const GridMetrics& metrics() const { return services_.metrics; }
  // Holds nothing: every document shares the one.
  const ClockFormatter& clockFormatter() const;
  const std::shared_ptr<ViewStore>& views() const { return services_.views; }
  const icu::Locale& locale() const { return services_.locale; }
  DateOrder localeOrder() const { return book_.localeOrder(); }
  ViewBook& book() { return book_; }
  const ViewBook& book() const { return book_; }
  // The saved view's id, pending save and queued record writes.
  const SavedViewState& savedView() const { return savedView_; }
  const std::optional<Draft>& draft() const { return draft_.current(); }
  const std::vector<UndoEntry>& undoStack() const { return history_.undoStack(); }
  const std::vector<UndoEntry>& redoStack() const { return history_.redoStack(); }
  const UndoHistory& history() const { return history_; }
  const std::optional<GridSelection>& selection() const { return selection_.current(); }
  bool isClosed() const { return lifecycle_.isClosed(); }
  int64_t generation() const { return lifecycle_.generation(); }
  const std::optional<DraftID>& requestedDraftID() const {
    return identity_.requestedDraftID();
  }
  const std::optional<Draft>& shell() const { return draft_.shell(); }
  bool isResult() const { return identity_.isResult(); }
  // Taken from a process-wide count at construction and never reused, so it
  // tells documents apart where an address may come back.
  uint64_t serial() const { return identity_.serial(); }
  int64_t journalLength() const { return draft_.journalLength(); }
  // The fingerprint of the file as last read; none before a read or for a
  // document without a file.
  const std::optional<Fingerprint>& baseFingerprint() const { return draft_.baseFingerprint(); }
  void setStatusSink(std::function<void(const StatusMessage&)> sink);
  const std::optional<Overlay>& savedOverlay() const { return draft_.savedOverlay(); }
  // The journal length at a result tab's last save; set before load(), whose
  // replay then keeps the overlay it reached there as savedOverlay().
  void setSavedLines(std::optional<int64_t> lines) { draft_.setSavedLines(lines); }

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

  // Members that read its file and restore its draft: document_reading.cpp and draft_restore.cpp.
 public:
  // --- Reading the file and pasting into the empty sheet (document_reading.cpp).
  Task<void> load();
  Task<bool> paste(std::string text);
  // The common failure report: the log line "DocumentModel <what>: <error>"
  // and the event with the error's properties.
  void reportFailure(const AppError& error, std::string_view event, std::string_view what);

  // --- The draft banner's choices and the draft's upkeep (draft_restore.cpp).
  void keepDraft();
  void discardDraft();
  void openCurrentOriginal();
  void draftDeletedElsewhere();
  Task<void> workingCopySettled();
  // With `replayed`, the journal was already replayed off the main thread.
  void restoreDraft(const std::optional<DraftLookup>& lookup,
                    const std::optional<Fingerprint>& baseFingerprint,
                    std::optional<ReplayedJournal> replayed = std::nullopt);
  std::optional<JournalRead> replayJournal(const Draft& draft);
  std::optional<JournalRead> replayJournal(JournalOutcome read);
  Overlay reapply(const std::vector<Edit>& edits,
                  const std::vector<std::optional<HeaderLayout>>& layouts,
                  const HeaderLayout& base);
  void relayoutColumns();
  void forgetDraft(bool keepView);
  // `shown`: the layout of a file the document has just written (see Reading).
  void readOriginalAgain(std::optional<HeaderLayout> shown = std::nullopt);
  bool discard(const std::string& via);

 private:
  // Reading (document_reading.cpp).
  Task<bool> read(ReadReport report, AfterIndex after);
  std::optional<Reading> startReading(ReadReport report, AfterIndex after,
                                      std::shared_ptr<const CSVFile> file);
  Task<void> startLoadTask(const Reading& reading);
  static Task<void> runLoad(std::weak_ptr<DocumentModel> weak, Reading reading, MainActor& main);
  std::optional<ReplayPlan> replayPlan(const Reading& reading, const CSVTable& indexed,
                                      const FingerprintRead& fingerprint,
                                      const std::optional<DraftLookup>& lookup,
                                      const std::optional<DraftJournal>& journal) const;
  // No fingerprint: it is still being read, and the draft holds the read.
  void applyRead(const Reading& reading, CSVTable indexed, std::optional<FingerprintRead> fingerprint,
                 std::optional<DraftLookup> lookup, std::optional<SavedView> saved,
                 std::optional<DraftJournal> journal, std::optional<ReplayedJournal> precomputed);
  // The fingerprint read becomes the base of the edits; a failed read is
  // reported and leaves the base as it was.
  void installFingerprint(const FingerprintRead& read);
  // Takes in the fingerprint still being read (only `pending`, when given),
  // waiting for its answer: before anything reads the base fingerprint.
  void settleBaseFingerprint(const PendingFingerprint* pending = nullptr);
  // Makes a replay's table (when it changed) and saved overlay the
  // document's; answers its overlay for the caller to install.
  Overlay installReplay(ReplayedJournal replayed);
  void openFailed(const AppError& error);

 public:

  // Members that the view side and the save flows build; every part of the document calls them.
 public:
  // --- The view side.
  // Installs a snapshot's steps and settings and starts the view job when
  // the steps or a column they use changed, or when forced; answers the job.
  std::optional<Task<void>> install(const ViewSnapshot& snapshot,
                                    std::optional<ViewReport> report, bool force);
  // Forgets computed view data after the table changed.
  void invalidateViewData();
  // Keeps the view data in step with a structural edit just applied; takes
  // the overlay from before it.
  void adjustView(const Edit& after, const Overlay& overlay);
  // After cell edits in these columns.
  void columnsEdited(const std::set<int64_t>& columns);
  // After rows were appended to a grown sheet, from this row count on.
  void rowsAppended(int64_t from);
  // Carries steps and settings back to base columns when the overlay was
  // dropped; takes the old overlay.
  void remapView(const Overlay& from);
  // After the overlay was reset.
  void resetViewData();
  void refreshSelectionSummary();
  // The number-kind labels of the view's columns.
  void prepareNumberKindLabels();
  // Lays the table out again with this header layout; false when it cannot.
  bool setHeaderLayout(int64_t titles, bool hasHeader);
  // Re-applies a remembered header row (or none) after a read.
  void applyHeaderRow(std::optional<int64_t> headerRow);
  // After a read: this layout where the table allows it, else the detected one.
  void applyHeaderLayout(const HeaderLayout& target);
  void refreshAfterLayoutChange();
  void headerRowChanged();
  // Applies the saved view found for the file when it loads (none: nothing).
  void restoreView(const std::optional<SavedView>& view);
  // The texts of a values filter on a column in the order its chip shows
  // them.
  std::vector<std::string> orderedFilterValues(const std::vector<std::string>& values,
                                               int64_t column) const;

  // --- The save flows.
  // Appends the edit to the draft's journal, making the draft first; throws
  // AppError.
  void journal(const Edit& edit);
  // Stores the overlay an applied edit produced, with the grown table of an
  // edit that needed more rows or columns.
  void install(std::optional<CSVTable> table, Overlay overlay);

  // --- Preview and column layout (column_layout.cpp).
  // Installs the first 200 records of the opened file as the table (widened
  // to an untitled sheet's minimum size), samples the first 1001 for the
  // column types, keeps the widths while the column count holds and works
  // out every alignment again. The start step of a read calls it.
  void showPreview(const CSVFile& file);
  // Widths (from the titles) and alignments for columns beyond the lists;
  // the lists only grow here.
  void extendColumnLayout();
  // The alignment of one column by its setting and type (alignsTrailing).
  ColumnAlignment typeAlignment(int64_t column) const;
  GridColumnLayout::Alignment typeAlignments() const;

  // --- Number kinds.
  // The detection's input for one column: its shown name, whether its type
  // is number, and the tally of its data (else of its sample).
  NumberKinds::Column numberKindColumn(int64_t column) const;
  // One detected kind per column, cached in the book until the column
  // count changes or the book drops it.
  const std::vector<std::optional<NumberKind>>& detectedNumberKinds();

  // Members that read and edit cells, keep undo and the selection (cell_editing.cpp), refuse
  // requests (refusal.cpp) and answer a Save (save_request.cpp).
 public:
  // The outcome of the one apply step that every edit goes through.
  struct [[nodiscard]] Applied {
    enum class Case { journaled, unchanged, failed };
    Case kind = Case::failed;
    // journaled: the edit that undoes the one applied.
    std::optional<Edit> inverse;

    static Applied journaled(Edit inverse) { return {Case::journaled, std::move(inverse)}; }
    // The overlay came out empty while there is no draft: installed, not journaled.
    static Applied unchanged() { return {Case::unchanged, std::nullopt}; }
    // Refused by the overlay, or the journal could not be written; reported.
    static Applied failed() { return {Case::failed, std::nullopt}; }
  };

  // --- Cells and edits, in file positions unless a name says view.
  std::string cell(int64_t row, int64_t column) const;
  // Whether an edit would be accepted now; a closed document is not checked.
  bool acceptsEdits() const;
  // Whether an in-cell editor may open; reports either way.
  bool beginEdit(int64_t row, int64_t column, EditVia via);
  // Writes one cell at a view position. False only for a refusal: a failure
  // (an edit before the index finished, one the overlay or the journal
  // refused) is reported and answers true, so the host closes its editor.
  bool commitEdit(int64_t viewRow, int64_t viewColumn, const std::string& value);
  void cancelEdit();
  bool undo();
  bool redo();
  void select(const GridSelection& selection);
  void deselect();
  const std::optional<GridSelection>& selectedRange() const { return selection_.current(); }

  // --- For the document's other edits.
  // "saving", "loading", "failed", "draft_choice_pending" or none.
  std::optional<std::string> editRefusalReason() const;
  // The reason, reported as cell_edit_refused; "closed" unreported; none
  // when the edit may go ahead.
  std::optional<std::string> editRefusal(std::string_view op);
  // Applies the edit, journals it (making the draft on the first edit) and
  // only then shows it. `table` is a replacement table the caller grew.
  // Whatever fails, the overlay is the one from before.
  Applied apply(const Edit& edit, std::optional<CSVTable> table);
  // Carries out an undo entry; the entry that reverses it, none when it could
  // not be carried out.
  std::optional<UndoEntry> perform(const UndoEntry& entry);
  // Moves the top entry of the direction's stack across by performing it.
  bool step(std::string_view op, UndoHistory::Direction direction, std::string_view event);

  // The one way a request is refused: a log line, op_refused and a refused
  // status message (the standard text of the reason unless one is given).
  void refuse(std::string_view op, std::string_view reason,
              std::optional<std::string> message = std::nullopt);
  static std::string refusalMessage(std::string_view op, std::string_view reason);

  // --- Saving.
  SaveRequest save();
  // True, reported as save_skipped, when a Save As would have nothing to write.
  bool skipsSaveAs();
  // Logs and reports the error under `kind`; answers the failed request.
  SaveRequest saveFailed(const AppError& error, std::string_view kind);
  // The hash of the original for a Replace sheet's state: the one save()
  // started when the file is still as the sheet saw it, else a new one.
  Task<std::variant<Fingerprint, AppError>> takePendingHash(const ReplaceSheetState& state);
  // None when the replace may go ahead, else the failed request.
  std::optional<SaveRequest> checkOriginal(const Fingerprint& fingerprint,
                                           const ReplaceSheetState& state);

 private:
  // The original's fingerprint off the main thread, cancellable between its
  // reading steps; a failure or a cancellation answers an AppError.
  Task<std::variant<Fingerprint, AppError>> startHash() const;

 public:

  // Members that edit rows and columns (row_column_edits.cpp) and report what the host's interface
  // did (interface_reports.cpp).
 public:
  // --- Shape, in file positions.
  std::string columnName(int64_t column) const;
  // The header text; empty for an inserted column.
  std::string columnHeader(int64_t column) const;
  bool canRename() const;

  // --- Why a row or column edit would be refused now; none when it would not.
  std::optional<std::string> rowOrderLock() const;
  std::optional<std::string> deleteRowsLock();
  std::optional<std::string> deleteColumnsLock();
  // Over view columns.
  std::optional<std::string> deleteColumnsLock(ClosedRange columns);

  // --- The edits, over the selection and the current view. Each answers
  // whether its edit was applied and journaled, once the view is current.
  Task<bool> insertRows(RowSide side, TableEditVia via);
  Task<bool> deleteRows(TableEditVia via);
  // to: a gap index among the view rows.
  Task<bool> moveRows(int64_t to, TableEditVia via);
  Task<bool> insertColumns(ColumnSide side, TableEditVia via);
  Task<bool> deleteColumns(TableEditVia via);
  // to: a gap index among the view columns.
  Task<bool> moveColumns(int64_t to, TableEditVia via);
  // column: a view column.
  Task<bool> renameColumn(int64_t column, std::string name, TableEditVia via);

  void columnRenameStarted(TableEditVia via);
  void columnRenameCancelled(TableEditVia via);
  // The row order lock, reported as a refused move when set.
  std::optional<std::string> rowDragRefused();

  // Carries a snapshot through an old-to-new column map (negative: gone).
  static ViewSnapshot remapView(const ViewSnapshot& snapshot, const std::vector<int64_t>& columns);

  // --- What the host's interface did.
  void noticeAlertShown(NoticeAlert alert);
  void noticeAlertDismissed(NoticeAlert alert);
  void resizeColumn(int64_t column, double width);
  void contextMenuShown(ContextMenuArea area);
  void contextMenuChosen(ContextMenuItem item);
  // Once per gesture: a gesture ends a second after its last event.
  void gridScrolled(ScrollVia via);
  void dropRefused(DropRefusal reason);
  void errorAlertShown(const AppError& error, ErrorContext context);
  void errorAlertDismissed(const AppError& error, ErrorContext context);

 private:
  // The file rows under the selection's view rows; none when the range is
  // empty or starts below 0.
  std::optional<IndexSet> fileRows(const ClosedRange& viewRows);
  // The checks every selection-based edit makes first: the clamped range of
  // the selection's rows or columns, none when the edit does not go ahead.
  std::optional<std::pair<int64_t, int64_t>> tableEditRange(std::string_view op, bool rows);
  Task<bool> commitTableEdit(Edit edit, std::string op);
  void reportTableEdit(std::string_view event, int64_t count, TableEditVia via);
  // Half-open range of view rows.
  void selectRows(int64_t from, int64_t to);
  // File columns.
  void selectColumns(const std::vector<int64_t>& columns);

 public:

  // Members that size a selection and write the text of copied cells (clipboard_text.cpp).
 public:
  // "1 cell", else the count with the document locale's grouping and " cells".
  std::string cellCountText(int64_t count) const;

  // Members that copy, cut, paste and clear the selected cells (clipboard_edits.cpp).
 public:
  // The most cells a copy, a cut, a clear or a fill covers, and the most a
  // paste reads.
  static constexpr int64_t copyCellLimit = 1'000'000;
  // The most bytes a fill writes (its value's bytes times its cells): a
  // million cells of a 10 KB value would hold 10 GB.
  static constexpr int64_t fillByteLimit = int64_t{256} << 20;

  // The selection as tab-separated text. Works in any phase; the text is
  // built off the main thread from copies taken when the call begins.
  Task<CopyResult> copySelection();
  // The same text, then the copied cells are cleared: the file cells under
  // the selection when the call began, and only while no structural edit
  // moved them meanwhile (else nothing is cleared and the answer is nothing).
  Task<CopyResult> cutSelection();
  // Writes clipboard text from the selection's top-left cell: one value
  // fills the selection, a block is cut at the view's edge (a new untitled
  // sheet grows instead). Parsed off the main thread.
  Task<PasteResult> pasteCells(std::string text);
  // The number of cells blanked; 0 when nothing was cleared.
  int64_t clearSelection(ClearVia via);
  // A paste the host refused itself (paste_refused).
  void pasteRefused(PasteRefusal reason);

 private:
  // The file positions under a selection clipped to the view (to 0 below);
  // none when nothing is left.
  struct FileCells {
    std::vector<int64_t> rows;
    std::vector<int64_t> columns;
  };
  static std::optional<FileCells> fileCells(const GridSelection& selection, const ViewState& state);
  // Starts building the selection's text on the compute pool from copies of
  // the table, the overlay and the view's lists. A handle that only the
  // caller holds: a task's result is copied out, and a million cells' text
  // should move to the main thread, not be copied there.
  Task<std::shared_ptr<std::string>> buildClipboardText(const GridSelection& selection,
                                                        const ViewState& state) const;

  // Why a paste cannot go ahead now, reported; none when it can.
  std::optional<PasteRefusal> pasteRefusal();
  PasteResult refusePaste(PasteRefusal reason);
  // Writes the parsed rows at the kept selection, mapped through the view
  // as it is now.
  PasteResult applyPaste(CellLines block, const GridSelection& at);
  // Applies a cell edit (on a grown table when given) and keeps its undo
  // entry; false when the apply step failed and reported it.
  bool commitCells(const Edit& edit, std::optional<CSVTable> table);
  // Blanks the view cells of a selection; none when nothing was cleared.
  std::optional<int64_t> clearCells(const GridSelection& selection);
  std::optional<int64_t> clearFileCells(const FileCells& cells);

 public:

  // Members for a column's distinct values (distinct_values.cpp) and the documents of result tabs
  // (result_document.cpp).
 public:
  // The column's texts as shown, edits applied, with their row counts, most
  // rows first, at most `limit`; counted off the main thread over copies of
  // the table and overlay, so the answer describes the document as it was at
  // the call. Empty at once for a column outside the document. Cancelling
  // the caller cancels the count.
  Task<std::vector<DistinctValue>> distinctValues(int64_t column, int64_t limit);

  // The document of a stored result tab, untitled, in loading until load()
  // reads its draft's base.csv. Takes the parent's services, never the
  // parent itself (the parent's tabs own this document).
  static std::shared_ptr<DocumentModel> make(const Draft& resultDraft, DraftStore store,
                                             const DocumentModel& parent, std::string name);
  // The document of a result just computed: `table` fully indexed; indexed,
  // with the draft, its column choices and its view written when it returns.
  static std::shared_ptr<DocumentModel> result(CSVTable table, const Draft& draft,
                                               DraftStore store, const DocumentModel& parent,
                                               std::string name, const ResultColumns& columns);

  // Members that write the working copy (working_copy.cpp), replace the original
  // (replace_original.cpp) and save as (save_as_flow.cpp).
 public:
  // --- The working copy: working.csv follows the journal by 3.0 s.
  // (Re)arms the timer; a burst of edits gives one write after its last.
  void scheduleWorkingCopy();
  // Disarms the timer; whether one was armed.
  bool cancelWorkingCopy();
  void workingCopyTimerFired();
  // Starts the queued write, or wakes the settle waiters when none waits.
  void startNextWorkingCopy();
  // The end of one write, on the main thread.
  void workingCopyFinished(const WorkingCopyJob& job, const std::optional<AppError>& result,
                           const std::optional<AppError>& dropFailure);
  bool isWritingWorkingCopy() const { return workingCopy_.isWriting(); }
  bool hasQueuedWorkingCopy() const { return workingCopy_.hasQueued(); }
  bool workingCopyArmed() const { return workingCopy_.isArmed(); }

  // --- Replacing the original with the reviewed edits.
  // The sheet's Replace button.
  Task<SaveRequest> confirmReplace(ReplaceSheetState state, bool dontAskAgain, bool saveAsUTF8);
  // Replace without the sheet, in the file's own encoding.
  Task<SaveRequest> replaceDirectly(ReplaceSheetState state);
  void cancelReplace(const ReplaceSheetState& state, bool dontAskAgain);
  void chooseSaveAs(const ReplaceSheetState& state, bool dontAskAgain);
  void replaceSheetDontAskToggled(bool on);
  void titleSaveClicked();
  // save() once the document is indexed, has failed or is closed.
  Task<SaveRequest> saveWhenLoaded();
  // Returns once no replace or save as holds the save slot.
  Task<void> savesSettled();
  bool dontAskAgain() const { return saveSlot_.dontAskAgain(); }
  // Logs and reports a failed folder flush; the save still counts as done.
  void reportFolderFlush(const std::optional<std::string>& cause, std::string_view kind);
  // The end every save shares once its file is written: file_saved with the
  // time since `started`, then the folder flush's failure, if any.
  void reportSaved(std::string_view kind, std::chrono::steady_clock::time_point started,
                   const std::optional<std::string>& flushFailure);

  // --- Save as.
  // Writes the document as shown to the target, which it then becomes;
  // throws AppError, and the document is then as it was.
  Task<void> saveAs(std::filesystem::path target);
  std::string suggestedSaveName() const;
  // The write off the main thread: the output, the file put in place whole,
  // then the old draft's edits dropped (a failure there is only reported).
  static SaveAsDone writeSaveAs(const CSVTable& table, const Overlay& overlay,
                                const std::optional<Draft>& draft,
                                const std::filesystem::path& target,
                                std::optional<Dialect::Encoding> encoding,
                                std::optional<uint8_t> delimiter, const DraftStore& store);

 private:
  static Task<void> runWorkingCopy(std::weak_ptr<DocumentModel> weak, DraftStore store,
                                   WorkingCopyJob job, MainActor& main, Executor& io);
  // Waits in saveWaiters while a save holds the slot, then takes it; test and
  // set with no suspension between them.
  Task<void> takeSaveSlot();
  void releaseSaveSlot();
  Task<SaveRequest> replaceOriginal(ReplaceSheetState state,
                                    std::optional<Dialect::Encoding> encoding);
  // Takes the slot, replaces, sets dontAskAgain after a done replace when
  // asked, and releases the slot whatever happens.
  Task<SaveRequest> replaceInSlot(ReplaceSheetState state,
                                  std::optional<Dialect::Encoding> encoding, bool dontAskAgain);

 public:

  // Members for its draft beyond the edit path: the result tabs' folder (result_tabs_folder.cpp),
  // the draft made on the first edit with its background base copy (first_edit.cpp), and how a
  // document ends, answers the banner with a cell edit still open and follows its file
  // (closing.cpp).
 public:
  // --- The folder that holds the result tabs: the draft's, else the
  // shell's, else a new shell made now. None for an untitled sheet, the empty
  // sheet, a closed document, a document not yet indexed (its draft may still
  // be found), or when the shell's record cannot be written (reported).
  std::optional<std::filesystem::path> resultTabsFolder();
  // The id of the draft, else of the shell.
  std::optional<DraftID> fileDraftID() const;

  // --- Ending and the banner's choices with an open cell edit.
  // Ends the document once: its reads and timers are cancelled, its waiters
  // for the load released. Running writes (working copy, base copy, saves)
  // complete.
  void close();
  // Commits the open edit, then closes.
  void close(const std::optional<PendingEdit>& pending);
  // Over a changed original the open edit is dropped; otherwise it is
  // committed after the banner is answered.
  void keepDraft(const std::optional<PendingEdit>& pending);
  // The open edit is dropped even when the discard is refused.
  void discardDraft(const std::optional<PendingEdit>& pending);
  void openCurrentOriginal(const std::optional<PendingEdit>& pending);

  // --- The file moved, got another name or went to a Trash.
  void fileMoved(const std::filesystem::path& to);
  bool originalTrashed() const { return identity_.originalTrashed(); }

  // --- The base copy of the first edit.
  bool isCopyingBase() const { return draft_.isCopyingBase(); }
  // Returns once no base copy runs.
  Task<void> baseCopySettled();

 private:
  // The record of a draft (or shell) of this document's file.
  DraftInfo fileDraftRecord(DraftID id, const Fingerprint& fingerprint) const;
  // Copies the file as the current draft's base.csv off the main thread.
  void startBaseCopy(const Fingerprint& fingerprint);
  // Stops a running base copy and waits until it touches the disk no more.
  void stopBaseCopy();
  // The copy's end, back on the main thread.
  void baseCopyFinished(const BaseCopyRun& run, const DraftID& draft,
                        const std::optional<AppError>& error);
  // An edit the banner's choice drops.
  void dropPendingEdit(const std::optional<PendingEdit>& pending);


 public:

  // Members that apply sort, filter and hide steps (view_steps.cpp), save the view per file
  // (view_saving.cpp), hold the column type and alignment settings (column_settings.cpp) and the
  // date order of a column (date_order.cpp).
 public:
  // --- View steps. Each undoable step records the book's undo snapshot,
  // then installs; a refusal changes nothing but the status and telemetry.
  // Adds a sort, filter or hide step; completes when its view job (if any)
  // has finished.
  Task<void> apply(ViewStep step, ViewSource source);
  // Completes once no view job is pending, newer ones started meanwhile
  // included.
  Task<void> viewSettled();

  // --- Saving the view.
  // Writes the view's record, or removes it when nothing is left: at once,
  // or on the I/O lane when asked or while an earlier write waits there, so
  // that the file ends as the last save left it.
  void saveView(bool onIOLane = false);
  // The view side's part of closing: a pending save is written at once,
  // the view side's tasks cancelled.
  void closeView();
  // The record saveView writes under this id and bookmark.
  SavedView savedViewRecord(std::string id, std::optional<std::vector<uint8_t>> bookmark) const;

 private:
  // A write saveView queued: a record that did not land gives up its id, as
  // a failed write at once does.
  static Task<void> writeViewOnLane(std::weak_ptr<DocumentModel> weak, MainActor& main,
                                    std::shared_ptr<ViewStore> views, SavedView record,
                                    std::optional<std::filesystem::path> folder);

 public:

  // --- Column type and alignment settings; columns are document columns.
  // For date, also waits for the columns' full data.
  Task<void> setColumnType(ColumnTypeSetting setting, std::vector<int64_t> columns,
                           ColumnSettingVia via);
  Task<void> setColumnAlign(ColumnAlignSetting setting, std::vector<int64_t> columns,
                            ColumnSettingVia via);
  // The columns inside the document, in the given order, each once.
  std::vector<int64_t> settingColumns(const std::vector<int64_t>& columns) const;

  // --- Date order of a column (its order: dateOrder).
  // The switch notice of an ambiguous date column.
  std::optional<std::string> dateOrderNotice(int64_t column) const;
  // Every column with a notice, ascending.
  std::vector<int64_t> dateOrderColumns() const;
  // Reads an ambiguous date column in the other order, as an undoable step.
  Task<void> switchDateOrder(int64_t column);

  // Members that order the values of a filter chip and read cells by view position
  // (view_cells.cpp), give number columns their kind and shown text (document_number_kinds.cpp),
  // sum the selection (selection_summary.cpp) and keep the view's data, row list and column layout
  // in step with edits (view_upkeep.cpp).
 public:
  // --- Filter values and view cells.
  // The cell at a view position as the overlay shows it; "" outside the view.
  std::string viewCell(int64_t row, int64_t column);
  // Whether the overlay holds a value there; false outside the view.
  bool viewCellEdited(int64_t row, int64_t column);
  // The file row and document column under a view position; none outside
  // the view.
  std::optional<std::pair<int64_t, int64_t>> viewCellPosition(int64_t row, int64_t column);

  // --- Number kinds; columns are document columns.
  // The widest integer and fraction parts of a scientific column's numbers.
  struct NumberAlignment {
    int64_t integerWidth = 0;
    int64_t fractionWidth = 0;
    bool operator==(const NumberAlignment&) const = default;
  };
  // asWritten outside the columns or without a detected kind.
  NumberKind detectedNumberKind(int64_t column);
  // The kind in force: asWritten for a column that is not a number column,
  // whatever was picked; else the pick, else the detected kind.
  NumberKind numberKind(int64_t column);
  // The user's pick from the type badge menu, an undoable view step;
  // refused while loading and for a column that is not a number column.
  Task<void> setNumberKind(NumberKind kind, int64_t column);
  // The text a grid cell shows at a view position: money, price and count
  // cells formatted in the document's locale, others as stored.
  std::string displayCell(int64_t row, int64_t column);
  // The stored text of the one selected cell when it shows otherwise.
  std::optional<std::string> selectedCellRawText();
  // The raw value of the kind in force; none for asWritten.
  std::optional<std::string> numberKindLabel(int64_t column);
  // For a scientific column: from its data when loaded, else its sample.
  std::optional<NumberAlignment> numberAlignment(int64_t column);
  void numberKindMenuShown(int64_t column);
  void numberKindMenuDismissed(int64_t column);

  // --- Selection summary.
  // The status text of the selection: its summary, "Summing …", or none.
  const std::optional<std::string>& statusSelection() const { return book_.selectionText(); }
  // The summary once no summary task is pending, newer ones included.
  Task<std::optional<SelectionSummary>> selectionSummary();
  // Keeps the raw text of a single selected cell and tells the host when it
  // or the selection text changed since `previous`.
  void settleSelectionText(const std::optional<std::string>& previous);
  // Whether the book holds data for every one of the columns.
  bool allHaveColumnData(const std::vector<int64_t>& columns) const;

  // --- View upkeep after edits.
  // Widths and alignments after a column edit: widths carried to their new
  // positions, those of gone columns kept by base column for a restore, new
  // columns from a kept width or their title.
  void remapColumnLayout(const std::vector<int64_t>& through, const Overlay& oldOverlay);

 private:
  // Widths from the carried slots, else the width kept for the column's key
  // (below 0: none), else the title's; alignments worked out again.
  void layColumnsOut(const std::vector<std::optional<double>>& slots,
                     const std::vector<int64_t>& keptKeys);
  // The cached view state, built when missing; good until the next change.
  const ViewState& currentView();
  static Task<std::optional<SelectionSummary>> runSelectionSummary(
      std::weak_ptr<DocumentModel> weak, std::vector<int64_t> columns, RowList rows, int64_t lower,
      int64_t upper);
  static Task<void> loadNumberKindLabels(std::weak_ptr<DocumentModel> weak,
                                         std::vector<int64_t> columns);

 public:

  // Members that act on chips (chip_actions.cpp), take the column menu's and the filter editor's
  // events (column_menu_events.cpp), run the sort icon (sort_icon.cpp), choose the header row
  // (header_row.cpp) and restore a saved view (view_restore.cpp).
  //
  // Columns here are document columns (before hiding), as the steps key them; rows of the
  // header-row choice are view rows. Every waiting operation reads the chips before its first
  // suspension and keeps the document alive until the view job it started has ended.
 public:
  // --- Chips. An index counts the view's chips; one outside them, or a
  // closed document, does nothing.
  // Removes the chip's step as one undo step.
  Task<void> removeChip(int64_t index);
  // A sort chip flips, a hide chip shows its column again, a filter chip
  // answers its filter for the editor and changes nothing.
  Task<ChipAction> chipClicked(int64_t index);
  // Runs the view again over unchanged steps (after edits made it stale), as
  // one undo step.
  Task<void> reapply();

  // --- The column menu and the filter editor: telemetry only, except the
  // editor's result.
  void columnMenuShown(ColumnMenuVia via, int64_t column);
  void columnMenuChosen(ColumnMenuItem item);
  void columnMenuChosen(ColumnEditItem item);
  void filterEditorShown(FilterEditorMode mode);
  void filterEditorModeSwitched(FilterEditorMode mode);
  void filterEditorValueToggled(bool on);
  void filterEditorSearched();
  void filterEditorComparisonChosen(Comparison comparison);
  void filterEditorCancelled(FilterEditorMode mode);
  // Edits the filter chip in place when `chip` is one, else adds the filter
  // as a new step from the column menu.
  Task<void> filterEditorApplied(Filter filter, std::optional<int64_t> chip);

  // --- The sort icon of a column header.
  SortIconState sortIcon(int64_t column) const;
  // Cycles none → ascending → descending → none.
  Task<void> sortIconClicked(int64_t column);

  // --- The header-row choice.
  // Title lines in force: min(titles, records).
  int64_t titleLineCount() const;
  // The title lines' non-empty fields joined with " · ", about 1,000 bytes
  // at most; the empty text when none is left of an overridden layout, none
  // otherwise.
  std::optional<std::string> titleStripText() const;
  // The layout in force differs from the detected one.
  bool headerRowOverridden() const;
  // Why the view row cannot become the header row; nothing while loading.
  std::optional<std::string> headerRowLock(int64_t viewRow) const;
  bool headerRowAllowed(int64_t viewRow) const;
  std::optional<std::string> headerResetLock() const;
  std::optional<HeaderRowRefusal> headerRowRefusal(int64_t viewRow) const;
  Task<void> useAsHeaderRow(int64_t viewRow, HeaderRowVia via);
  // Back to the detected layout.
  Task<void> resetHeaderRow();
  // Lays the table out with this layout (when it is another) and records the
  // choice as one undo step; false, changing nothing, when it cannot.
  bool changeHeaderLayout(int64_t titles, bool hasHeader);

  // --- Restoring a saved view. A map of a saved view (column number in
  // decimal text → raw value) as typed settings: keys that are no column of
  // the document, unknown raw values and the left-out value dropped.
  std::map<int64_t, ColumnTypeSetting> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      ColumnTypeSetting skipping) const;
  std::map<int64_t, ColumnAlignSetting> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      ColumnAlignSetting skipping) const;
  std::map<int64_t, NumberKind> columnSettings(
      const std::optional<std::map<std::string, std::string>>& from,
      std::optional<NumberKind> skipping) const;

  // The end of every undoable step change of the view side: pushes the undo
  // entry under op with the book's snapshot from before, then installs the
  // new steps with the book's settings, no row list and nothing stale.
  // Answers the view job the install started, if any.
  std::optional<Task<void>> recordSteps(std::string op, std::vector<ViewStep> steps,
                                        std::optional<ViewReport> report, bool force);


 private:
  void assertOnMain() const;
  static Task<std::shared_ptr<const ColumnData>> scanColumn(CSVTable table, Overlay overlay,
                                                            int64_t column,
                                                            std::optional<DateOrder> override,
                                                            std::optional<ColumnType> chosen,
                                                            DateOrder localeOrder,
                                                            Executor& executor);
  static Task<void> runViewJob(std::weak_ptr<DocumentModel> weak, int64_t serial,
                               std::optional<ViewReport> report);
  friend struct testing::DocumentAccess;

  // The services never change after construction; every other piece of
  // state lives in a part.
  DocumentIdentity identity_;
  DocumentServices services_;
  ViewBook book_;
  SavedViewState savedView_;
  HostCallbacks host_;
  DocumentPhase phase_;
  CSVTable table_;
  Overlay overlay_;
  DraftBanner draftBanner_;
  GridColumnLayout columnLayout_;
  DocumentLifecycle lifecycle_;
  WorkingCopy workingCopy_;
  DocumentDraft draft_;
  UndoHistory history_;
  DocumentSelection selection_;
  SaveSlot saveSlot_;
};

template <typename Work, typename Apply>
Task<bool> DocumentModel::runInBackground(Work work, Apply apply) {
  assertOnMain();
  return tsr::runInBackground(
      weak_from_this(), services_.runtime, std::move(work),
      [generation = lifecycle_.generation()](const DocumentModel& self) {
        return self.lifecycle_.isCurrent(generation);
      },
      std::move(apply));
}

template <typename Make>
auto DocumentModel::startOwnTask(Make make) {
  assertOnMain();
  return tsr::startOwnTask(services_.runtime, std::move(make));
}

}  // namespace tsr
