#pragma once

// The model behind one document's query bar and tab strip: tab 0 is the
// document itself, each query run can land as a numbered result tab with a
// document of its own. A facade over parts that own their state; it keeps
// no telemetry sink or scheduler of its own but uses the original's, and
// tells the host of visible changes through onChange. Main thread only.
// Its operations stand in blocks, each naming the source that holds it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_values.h"
#include "core/foundation/task.h"
#include "core/foundation/write_chain.h"
#include "core/query/query.h"
#include "core/tabs/action_message.h"
#include "core/tabs/completion_counts.h"
#include "core/tabs/result_tab.h"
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
  static constexpr int64_t historyListLimit = 10;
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

 private:
  friend struct testing::TabsAccess;

  // The history list as it is open: its entries, the one selected and the
  // text typed before it opened.
  struct OpenList {
    std::vector<std::string> entries;
    int64_t selected = 0;
    std::string typed;
    bool operator==(const OpenList&) const = default;
  };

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
  std::optional<OpenList> openList_;
  bool recalling_ = false;
  std::optional<QueryError> runError_;
  std::optional<int64_t> pendingClose_;
  std::optional<int64_t> closeAfterSave_;
  bool lineShown_ = false;
  WriteChain writes_;  // writes, isWriting
  bool isClosed_ = false;
  ActionMessage action_;  // actionMessage, actionExpiry
  bool barHasFocus_ = false;
};

}  // namespace tsr
