#pragma once

// The model behind one document's query bar and tab strip: tab 0 is the
// document itself, each query run can land as a numbered result tab with a
// document of its own. A facade over parts that own their state; it keeps
// no telemetry sink or scheduler of its own but uses the original's, and
// tells the host of visible changes through onChange. Main thread only.
// Its operations stand in blocks, each naming the source that holds it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/document/document_values.h"
#include "core/document/result_columns.h"
#include "core/drafts/draft.h"
#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/task.h"
#include "core/foundation/write_chain.h"
#include "core/platform/byte_buffer.h"
#include "core/query/query.h"
#include "core/tabs/action_message.h"
#include "core/tabs/bar_check.h"
#include "core/tabs/completion.h"
#include "core/tabs/completion_counts.h"
#include "core/tabs/history_list.h"
#include "core/tabs/result_file.h"
#include "core/tabs/result_tab.h"
#include "core/tabs/stored_tabs.h"
#include "core/tabs/tab_folders.h"
#include "core/tabs/tab_strip.h"
#include "core/tabs/tab_values.h"

namespace tsr {

class DocumentModel;
namespace testing {
struct TabsAccess;
}

class TabsModel final : public std::enable_shared_from_this<TabsModel> {
  struct Made {};  // only make() constructs

 public:
  static constexpr int64_t maxResultTabs = 50;
  static constexpr int64_t historyLimit = 50;
  static constexpr int64_t completionLimit = 8;
  static constexpr int64_t completionValueLimit = 50;
  static constexpr int64_t historyListLimit = HistoryListState::kLimit;
  static constexpr double statusMessageSeconds = 6.0;

  // The tabs model of an open document: no tabs, tab 0 on show, an empty
  // bar; takes over the document's status sink. Reads and starts nothing.
  static std::shared_ptr<TabsModel> make(std::shared_ptr<DocumentModel> original);

  TabsModel(Made, std::shared_ptr<DocumentModel> original);
  TabsModel(const TabsModel&) = delete;
  TabsModel& operator=(const TabsModel&) = delete;

  // --- For the host (tabs_model.cpp).
  const std::shared_ptr<DocumentModel>& original() const { return original_; }
  const std::vector<std::shared_ptr<ResultTab>>& tabs() const { return strip_.tabs(); }
  int64_t shown() const { return strip_.shown(); }
  // Files of the tabs are still being written; its changes call no onChange.
  bool isWriting() const { return writes_.isWriting(); }
  void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }
  // UTF-8; positions in it are UTF-16 offsets.
  const std::string& barText() const { return barText_; }
  // Stores the text as valid UTF-8 (each bad sequence one U+FFFD), then
  // closes the history list unless it is recalling, drops the run error when
  // the text changed, and forgets caret and completion unless the model is
  // editing the bar itself. Calls no onChange.
  void setBarText(std::string text);

  // --- Result tab folders and result.json (tabs_drafts.cpp over
  // tab_folders.h): a landed result's draft, the jobs that write it, what a
  // load finds of a saved tab, and the removal of folders of tabs gone.
  // Main actor: the folder tabs/{number}/{id}/ of a new result draft below
  // the tabs folder; none (logged, "draft_write_failed" sent) when it could
  // not be made, a tabs folder deleted elsewhere included.
  std::optional<Draft> makeTabDraft(const std::filesystem::path& in, int64_t number);
  // Off the main actor: base.csv, base.json and result.json of the draft;
  // the first failure, logged.
  static std::optional<AppError> writeTabDraft(const Draft& draft, const Bytes& data, const ResultFile& result);
  // The draft write job: writes on the chain, then, only while the tab still
  // holds the document it holds now, marks its base written or sends
  // "draft_write_failed" through that document.
  void enqueueDraftWrite(const std::shared_ptr<ResultTab>& tab, Draft draft, Bytes data, ResultFile result);
  // The result.json rewrite job of a save: writes the file into the folder
  // only while the tab still holds the document it holds now.
  void enqueueResultFileWrite(const std::shared_ptr<ResultTab>& tab, std::filesystem::path folder,
                              ResultFile result);
  // Off the main actor: the entry with the newest draft of its tab folder
  // and that draft's result file. Never fails.
  static StoredTabs::Tab restoreEntry(const TabsFile::Entry& entry, const std::filesystem::path& folder);
  // Off the main actor, as a chain job's last step; logs a failure.
  static void removeTabFolder(const std::filesystem::path& folder);
  // The one JSON file writer of the model (a value with encode()): nothing
  // when the file's folder is gone; never throws, failures logged.
  template <typename T>
  static void writeJSON(const T& value, const std::filesystem::path& to) {
    writeTabsJSON(value.encode(), to);
  }

  // --- The tabs, the bar and the model's end (tabs_model.cpp).
  // The document of the tab on show; the original when no tab has that number.
  std::shared_ptr<DocumentModel> shownModel() const;
  // The first tab with the number; none for 0 or an unknown number.
  std::shared_ptr<ResultTab> tab(int64_t number) const { return strip_.tab(number); }
  // 0: the original's display name; a tab: its title; else "".
  std::string title(int64_t of) const;
  std::optional<QueryError> barError() const;
  // The query bar got keyboard focus (reported on every call).
  void barFocused(QueryBarVia via);
  // Ends once the chain of file writes is idle, also of writes chained
  // while it waited. Await it named.
  Task<void> settled();
  // Ends the model and all its documents, once; the tabs stay listed.
  void close();
  // The draft that held the tabs is gone: closes and forgets every result
  // tab and the history; the original stays open. Writes nothing.
  void draftDeletedElsewhere();

  // --- Completion value counts (tabs_counting.cpp).
  // Ends once no value count is pending: after the count of the key last
  // asked for has landed. Await it named.
  Task<void> completionSettled();

  // --- The bar's completion list (tabs_completion.cpp): the column names or
  // counted values that fit at the cursor. Calls no onChange unless said.
  // The user edited the bar: the text, and the cursor (clamped) after it;
  // the list is rebuilt.
  void barEdited(std::string text, int64_t cursor);
  // Where the host anchors the list: the start of the span a row fills.
  std::optional<int64_t> completionAnchor() const;
  // The word typed so far; "" without a list.
  std::string completionTyped() const;
  std::optional<CompletionList> completionList() const;
  // A value count is pending; its list opens when it lands.
  bool completionPending() const { return counts_.isCounting(); }
  // Tab: accepts the highlighted row, or opens the list (onChange when it
  // opened); whether the key was used.
  bool completionTab();
  // Up (-1) and Down (+1), no wrap-around; onChange when it moved. Whether
  // a list is open.
  bool completionMove(int64_t delta);
  void completionClick(int64_t row);
  // Closes the list until the next edit or Tab.
  void completionClose();
  // Escape: the same with its event and onChange; whether a list was open.
  bool completionDismiss();
  // Return accepts the highlighted row when that changes the bar, else runs
  // the query: Command-Return into the tab on show. Await it named.
  Task<TabRunOutcome> returnPressed(bool command);

  // --- The bar's check, hints, example queries and column prefill
  // (tabs_bar.cpp). Column indexes from the host are view columns of the
  // document on show; any that lie outside its visible columns are ignored.
  // The check of the bar text at the cursor (else the end).
  BarCheck barCheck() const;
  // The status line's hint while the bar has focus.
  std::optional<std::string> barHint() const;
  // The text is unfinished rather than wrong.
  bool barUnfinished() const;
  // Three example queries for the empty bar, from the original.
  std::vector<std::string> placeholders() const;
  // Command-K focused the bar: a blank bar starts a query of the selected
  // columns.
  void commandK(const std::vector<int64_t>& selectedColumns);
  // An option-click on a header while the bar has focus inserts the
  // column's name at the cursor.
  void insertColumnFromHeader(int64_t column);
  // The indexes into `columns` named in the bar's select list, leaving out
  // the word under completion that starts at `start`.
  std::set<int64_t> selectListColumns(const std::vector<std::string>& columns, int64_t start) const;
  static const std::unordered_set<std::string>& clauseWords() { return BarChecker::clauseWords(); }
  // The caret: the cursor, else the end, never past the end. The host
  // reports a move; the completion list's part of it comes with completion.
  int64_t barCursor() const;
  void barCursorMoved(int64_t position);
  // The timed action message as it stands, for tools; the host reads the
  // status line.
  const std::optional<StatusMessage>& actionMessage() const { return action_.message(); }

  // --- The tab list and the history beside the original's draft
  // (tabs_load.cpp), and the history list of the bar (tabs_history.cpp).
  using Stored = StoredTabs;
  // Brings back the history and the result tabs of the original's draft
  // and ends once the tabs' documents are loaded too. The one read of the
  // original: it awaits the original's load itself. Restores once per
  // model, and nothing once a run has recorded a query or given out a tab
  // number (the stored files are then left as they are).
  Task<void> load();
  // The open history list; none while it is closed.
  std::optional<HistoryList> historyList() const { return historyList_.list(); }
  // The arrow keys in the bar: whether the model took the key.
  bool historyUp(bool caretAtStart);
  bool historyDown();
  // A click on an entry of the open list; the query waits in the bar.
  void pickHistoryEntry(int64_t index);
  // Escape: closes the list and gives the typed text back.
  void closeHistoryList();
  // For the tabs' own operations: the folder that holds the tab list, the
  // history and the tabs' drafts, found or made now (a scratch folder when
  // the original can have no draft); records a run's bar text; queues the
  // tab list's write.
  std::optional<std::filesystem::path> tabsFolder();
  void recordHistory(const std::string& text);
  void saveTabs();
  // The tab list, the history and every tab's draft and result.json as a
  // load finds them in the folder; off the main actor. Never fails.
  static Stored readStored(const std::filesystem::path& folder);

  // --- Running a query into a tab (tabs_run.cpp) and the source of a
  // result, run again (tabs_source.cpp). Await the tasks named.
  // The bar text into a new tab or into the tab on show. Waits for a load of
  // the tabs or of the original in flight before it records the run.
  Task<TabRunOutcome> run(TabRunTarget target);
  // The answer to an asksReplace outcome; notRun without a pending question.
  TabRunOutcome answerReplace(TabReplaceChoice choice);
  bool canRunNewTab() const;
  bool canRunThisTab() const;
  // For the bar while tab 0 is on show.
  std::optional<std::string> thisTabHint() const;
  // The query of the tab on show again into that tab: no history entry, no
  // word reading, no tab limit.
  Task<TabRunOutcome> runAgain();
  // Whether that result tab's source changed since it ran; false for a
  // number that names no result tab. Changes nothing.
  bool sourceChanged(int64_t number) const;
  // Brings the line of the tab on show up to date; onChange when
  // runAgainShown changed.
  void refreshSource();
  bool runAgainShown() const { return shown() != 0 && lineShown_; }
  std::optional<std::string> sourceChangedLine() const;
  // For tools: the number the next new tab gets, and the history.
  int64_t nextNumber() const { return strip_.nextNumber(); }
  const std::vector<std::string>& history() const { return history_; }

  // --- Saving a result tab as a new CSV file (tabs_save.cpp).
  // The file name the save panel proposes; tab 0: the original's own.
  std::string suggestedSaveName(int64_t number) const;
  // The window's save command for the tab on show: the original's save on
  // tab 0, else the save panel (needsSaveAs).
  SaveRequest save();
  // The save panel closed without saving: a pending close-after-save goes.
  void saveCancelled();
  // Writes the tab's table and edits as they stand now to the file (UTF-8,
  // commas) off the main actor; throws the AppError that stopped it. Tab 0
  // and unknown numbers return at once. Await it named.
  Task<void> saveAs(int64_t number, std::filesystem::path target);

  // --- Selecting, renaming and closing tabs (tabs_strip.cpp). Unknown
  // numbers change nothing; names compare as a from part reads them.
  // Shows the tab (0: the original) with its query in the bar.
  Task<void> select(int64_t number);
  // The tab after or before the one on show, wrapping through tab 0.
  Task<void> showNext();
  Task<void> showPrevious();
  // Why the name cannot be given, or none; a blank name clears.
  std::optional<std::string> renameRefusal(int64_t number, std::string_view name) const;
  // Gives the name, or refuses with the reason, returned and posted.
  std::optional<std::string> rename(int64_t number, std::string_view name);
  void renameStarted();
  void renameCancelled();
  // Closes a tab without unsaved edits, else asks first.
  TabCloseOutcome close(int64_t number);
  // The answer to an asksClose outcome; notClosed without an open question.
  TabCloseOutcome answerClose(TabCloseChoice choice);

  // --- The status line and the title pills (tabs_status.cpp).
  // The one message the line shows now, by priority; none for an empty line.
  std::optional<StatusMessage> statusMessage() const;
  // None until the original is indexed, and for an empty sheet.
  std::optional<TitlePills> titlePills() const;
  void barLostFocus();

 private:
  static Task<void> runLoad(std::weak_ptr<TabsModel> weak, MainActor& main);
  // Makes the stored tabs' documents and tabs on the main actor; the tabs
  // restored, in order.
  std::vector<std::shared_ptr<ResultTab>> restoreTabs(const std::filesystem::path& folder,
                                                      Stored stored);
  // A run recorded a query or gave out a tab number: a load restores nothing.
  bool ranBeforeLoad() const;
  // Carries out what the history list decided; whether the key was taken.
  bool carryOut(const HistoryStep& step);
  // The last job of a closing model: its own scratch folder goes, never a
  // draft folder adopted after it.
  void removeScratchFolder();

  std::optional<std::filesystem::path> scratchFolder_;  // made by this model
  bool loadStarted_ = false;


 private:
  friend struct testing::TabsAccess;

  // --- Shared by the model's operations (tabs_model.cpp).
  // Posts the timed action message and calls onChange.
  void showAction(std::string text, StatusKind kind);
  // Drops it at once; calls no onChange.
  void clearAction();
  // Puts the tab on show with its query in the bar, dropping a pending
  // replace and the run error; calls no onChange.
  void showTab(int64_t number);
  // The tab a query's from part reads: 0 for none or the original, else the
  // number of the tab it names; none when it fits no tab.
  std::optional<int64_t> resolveSource(const std::optional<QuerySource>& source) const;
  // Queues a file job on the write chain (a callable giving nothing or a
  // Task<void>, off the main actor; it captures copies, never the model).
  template <typename F>
  void enqueueWrite(F job) {
    writes_.enqueue(std::move(job));
  }
  // The sink every document of the model reports status messages through;
  // it holds the model weakly.
  std::function<void(const StatusMessage&)> statusSink();
  // Calls onChange when the host set one.
  void changed() const;
  void assertOnMain() const;

  // --- Completion value counts (tabs_counting.cpp).
  // Counts the column of the source's data as it is now, off the main actor,
  // and stores the result under the key; nothing when that key's count is
  // already pending. Returns at once.
  void startCounting(DocumentModel& source, int64_t column, const ValueCountKey& key);
  // Keeps a count that landed, whichever key is asked for now, and tells the
  // host.
  void countLanded(const ValueCountKey& key, std::optional<std::vector<ValueCount>> values);

  // --- The bar's completion list (tabs_completion.cpp).
  void refreshCompletion();
  std::optional<CompletionSlot> completionSlot();
  // The document the bar's from part reads; null when it names no tab.
  std::shared_ptr<DocumentModel> completionSource() const;
  // Starts a count when the slot's values are not counted yet.
  std::optional<CompletionList> buildCompletionList(const CompletionSlot& slot);
  void acceptCompletion(int64_t index, CompletionVia via);

  std::optional<OpenCompletion> completion_;
  CompletionTitles completionTitles_;

  // --- The bar's part (tabs_bar.cpp): the names a from part reads, or the
  // unknown-tab error; the bar form of a file column's name.
  std::variant<std::vector<std::string>, QueryError> barSourceColumns(
      const std::optional<ParsedSource>& from) const;
  static std::string barColumnName(int64_t column, const DocumentModel& document);

  // --- The strip's and the status line's private steps (tabs_strip.cpp,
  // tabs_status.cpp).
  // Takes the tab at the position out; its folder goes once its working
  // copy is written.
  void closeTab(size_t at, bool hadEdits);
  // Removes a tab folder once the document that wrote into it has written
  // its working copy; a write-chain job.
  static Task<void> removeTabFolderAfter(std::shared_ptr<DocumentModel> document,
                                         std::filesystem::path folder);
  // The first query the empty bar proposes, over the original's columns.
  std::string emptyBarHint() const;
  // The file columns the document shows, in view order.
  static std::vector<int64_t> visibleColumns(DocumentModel& document);

  // --- The run pipeline (tabs_run.cpp) and the source line (tabs_source.cpp).
  // What to run: the bar text, or a tab's query again.
  struct Input {
    std::string query;  // the bar text when typed
    std::optional<std::string> words;
    bool again = false;
  };
  // A finished run waiting to land.
  struct Computed {
    std::string query;
    std::optional<std::string> words;
    int64_t source = 0;
    int64_t sourceJournalLength = 0;
    std::optional<FileStamp> originalStamp;  // only from the original
    // The original's read count, so a replace or save as that resets its
    // journal length still counts as a change; only from the original.
    std::optional<int64_t> originalGeneration;
    int64_t sourceGeneration = 0;
    std::string clauses;
    Bytes data;
    CSVTable table;
    ResultColumns columns;
    int64_t rows = 0;
    std::chrono::steady_clock::time_point started;
  };
  struct PendingReplace {
    Computed computed;
    int64_t tab = 0;
  };
  struct Failure {
    QueryError error;
    std::string via;  // "query" or "words"
    std::string code;
  };
  // The awaiting task was cancelled and the engine gave no result: nothing
  // is reported.
  struct Dropped {};
  using Computing = std::variant<Computed, Failure, Dropped>;

  TabRunOutcome refuseTooManyTabs();
  // Waits for a load of the tabs and of the original in flight.
  static Task<void> loadsSettled(std::weak_ptr<TabsModel> weak);
  // Once the loads settled: a typed run records its text and checks the
  // tab limit, then the input runs.
  static Task<TabRunOutcome> runLoaded(std::weak_ptr<TabsModel> weak, Input input,
                                       std::optional<int64_t> into, std::optional<TabRunTarget> typed);
  static Task<TabRunOutcome> runInput(std::weak_ptr<TabsModel> weak, Input input,
                                      std::optional<int64_t> into);
  static Task<Computing> compute(std::weak_ptr<TabsModel> weak, Input input);
  TabRunOutcome land(Computed computed, std::optional<int64_t> into);
  TabRunOutcome report(const Failure& failure);
  static std::string failureCode(std::string_view message);
  // Whether the tab's source changed, and the key of the source's state.
  std::pair<bool, std::string> sourceState(const ResultTab& tab) const;
  void updateSourceLine();

  std::optional<PendingReplace> pendingReplace_;
  // The tabs' load in flight, which a run waits for.
  Task<void> loading_;

  // --- The model's state, in the order of its record; a cluster that
  // belongs together lives in a part of its own.
  std::shared_ptr<DocumentModel> original_;
  std::function<void()> onChange_;
  TabStrip strip_;  // tabs, shown, nextNumber
  std::string barText_;
  std::optional<int64_t> cursor_;
  bool editingBar_ = false;
  bool completionDismissed_ = false;
  bool completionForced_ = false;
  CompletionCounts counts_;  // countingKey, valueCounts, counting
  std::optional<std::filesystem::path> folder_;
  bool folderIsScratch_ = false;
  std::vector<std::string> history_;
  HistoryListState historyList_;  // openList, recalling
  std::optional<QueryError> runError_;
  std::optional<int64_t> pendingClose_;
  std::optional<int64_t> closeAfterSave_;
  bool lineShown_ = false;
  WriteChain writes_;  // writes, isWriting
  bool isClosed_ = false;
  ActionMessage action_;  // actionMessage, actionExpiry
  bool barHasFocus_ = false;
  // The bar's check, with its lookup table of the last source's names; a
  // cache, so the reads stay const.
  mutable BarChecker barChecker_;
};

}  // namespace tsr
