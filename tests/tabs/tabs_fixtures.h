/*
 * Gives the tabs tests a way into the private state of the tabs model and its result tabs, and a
 * way to reopen them from disk. The access functions mostly read or assign one member directly, so
 * a test can set up a state without running a query; a few call private methods and have their
 * full effect. Reopening first waits for the writes of the old model, then loads a new model over
 * the same file name. All of it works on manual services, so nothing moves on until the queues are
 * run.
 */
#pragma once

// Shared by the tabs tests: an original document over manual services, its
// tabs model, and a way to add result tabs and read the model's private
// state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tabs/result_tab.h"
#include "core/tabs/tabs_model.h"
#include "support/document_fixtures.h"

namespace tsr::testing {

// Reaches private members of TabsModel and ResultTab, so those classes have to befriend it under
// this name and namespace. It has no state of its own.
struct TabsAccess {
  // A result tab over `model` appended to the strip.
  static std::shared_ptr<ResultTab> addTab(TabsModel& tabs, int64_t number,
                                           std::shared_ptr<DocumentModel> model,
                                           std::optional<std::string> name = std::nullopt,
                                           std::string query = {}) {
    // A plain new calls the constructor from inside this struct. With std::make_shared the call
    // would come from library code, which does not share this struct's access.
    auto tab = std::shared_ptr<ResultTab>(new ResultTab(number, std::move(model)));
    tab->name_ = std::move(name);
    tab->query_ = std::move(query);
    tabs.strip_.append(tab);
    // Keeps the next number above those in use, as a tab numbered by hand does not pass through
    // the model's own numbering. Adding 7 gives 8, and adding 3 afterwards leaves 8.
    if (number >= tabs.strip_.nextNumber()) tabs.strip_.setNextNumber(number + 1);
    return tab;
  }
  // Assigns the member and nothing else: no change callback is called and no write is queued. The
  // other plain setters here work the same way.
  static void setName(ResultTab& tab, std::optional<std::string> name) { tab.name_ = std::move(name); }
  static void setSavedOverlay(ResultTab& tab, std::optional<Overlay> overlay) {
    tab.savedOverlay_ = std::move(overlay);
  }
  static void setBaseWritten(ResultTab& tab, bool written) { tab.baseWritten_ = written; }
  static void setModel(ResultTab& tab, std::shared_ptr<DocumentModel> model) { tab.model_ = std::move(model); }

  static int64_t nextNumber(const TabsModel& tabs) { return tabs.strip_.nextNumber(); }
  static const std::optional<int64_t>& cursor(const TabsModel& tabs) { return tabs.cursor_; }
  static void setCursor(TabsModel& tabs, std::optional<int64_t> cursor) { tabs.cursor_ = cursor; }
  static void setEditingBar(TabsModel& tabs, bool editing) { tabs.editingBar_ = editing; }
  static void setRecalling(TabsModel& tabs, bool recalling) {
    tabs.historyList_.recalling_ = recalling;
  }
  static bool historyListOpen(const TabsModel& tabs) { return tabs.historyList_.isOpen(); }
  // The list open over a history of one query, the bar as it is.
  static void openHistoryList(TabsModel& tabs) {
    (void)tabs.historyList_.up(true, tabs.barText_, {"select *"});
  }
  static const std::optional<QueryError>& runError(const TabsModel& tabs) { return tabs.runError_; }
  static void setRunError(TabsModel& tabs, std::optional<QueryError> error) { tabs.runError_ = std::move(error); }
  static const std::optional<StatusMessage>& actionMessage(const TabsModel& tabs) {
    return tabs.action_.message();
  }
  static bool actionArmed(const TabsModel& tabs) { return tabs.action_.isArmed(); }
  static void showAction(TabsModel& tabs, std::string text, StatusKind kind) {
    // Goes through the model's own method, unlike the plain setters, so whatever else that method
    // does happens too.
    tabs.showAction(std::move(text), kind);
  }
  static void clearAction(TabsModel& tabs) { tabs.clearAction(); }
  static void showTab(TabsModel& tabs, int64_t number) { tabs.showTab(number); }
  static std::optional<int64_t> resolveSource(const TabsModel& tabs, const std::optional<QuerySource>& source) {
    return tabs.resolveSource(source);
  }
  template <typename F>
  static void enqueueWrite(TabsModel& tabs, F job) {
    // The job joins the model's own queue of writes, where it takes its turn with the list, the
    // history and the removal of the folder.
    tabs.enqueueWrite(std::move(job));
  }
  static bool barHasFocus(const TabsModel& tabs) { return tabs.barHasFocus_; }
  static bool isClosed(const TabsModel& tabs) { return tabs.isClosed_; }
  static void setPendingClose(TabsModel& tabs, std::optional<int64_t> tab) { tabs.pendingClose_ = tab; }
  static void setCloseAfterSave(TabsModel& tabs, std::optional<int64_t> tab) { tabs.closeAfterSave_ = tab; }
  static const std::optional<int64_t>& pendingClose(const TabsModel& tabs) { return tabs.pendingClose_; }
  static const std::optional<int64_t>& closeAfterSave(const TabsModel& tabs) { return tabs.closeAfterSave_; }
  // A reference to the model's own list, so a change made through it is a change to the model,
  // with no write queued.
  static std::vector<std::string>& history(TabsModel& tabs) { return tabs.history_; }
  static std::optional<std::filesystem::path>& folder(TabsModel& tabs) { return tabs.folder_; }
  static bool& lineShown(TabsModel& tabs) { return tabs.lineShown_; }

  // Completion value counts.
  static void startCounting(TabsModel& tabs, DocumentModel& source, int64_t column) {
    // The key is taken from the same source and column at the moment of the call, so key and data
    // agree.
    tabs.startCounting(source, column, ValueCountKey::of(source, column));
  }
  static const CompletionCounts& counts(const TabsModel& tabs) { return tabs.counts_; }

  // A tab gone from the strip as closing leaves it (its document closed).
  static void dropTab(TabsModel& tabs, int64_t number) {
    // The document has to be closed before the removal, since afterwards the number no longer
    // finds the tab. A number without a tab skips the close.
    if (const auto tab = tabs.tab(number)) tab->model()->close();
    tabs.strip_.remove(number);
  }
  static void setRanAt(ResultTab& tab, Date at) { tab.ranAt_ = at; }
  static void setGeneration(ResultTab& tab, int64_t generation) { tab.generation_ = generation; }
  static void setSourceGeneration(ResultTab& tab, int64_t generation) { tab.sourceGeneration_ = generation; }
  static void setOriginalGeneration(ResultTab& tab, std::optional<int64_t> generation) {
    tab.originalGeneration_ = generation;
  }
};

// The names of the recorded events in order, and the last event of a name.
inline std::vector<std::string> eventNames(const RecordingTelemetry& telemetry) {
  std::vector<std::string> names;
  for (const auto& event : telemetry.events()) names.push_back(event.name);
  return names;
}
inline std::optional<RecordingTelemetry::Event> lastEvent(const RecordingTelemetry& telemetry,
                                                          const std::string& name) {
  std::optional<RecordingTelemetry::Event> found;
  for (const auto& event : telemetry.events()) {
    // Goes on to the end and overwrites earlier matches, so the latest event wins; with no match
    // the result stays empty.
    if (event.name == name) found = event;
  }
  return found;
}

// Once the tabs' writes settled, a second model over a fresh document of
// the same file, loaded: what a reopen finds. Null when a step hung.
inline std::shared_ptr<TabsModel> reopenedTabs(ManualServices& services, TabsModel& tabs,
                                               const std::string& name = "people.csv") {
  // The old model's writes must be on disk before the new one loads, or the reopen could read an
  // older list.
  Task<void> writes = tabs.settled();
  services.rt.settle();
  if (!writes.isReady()) return nullptr;
  auto reopened = TabsModel::make(services.file(name));
  Task<void> loading = reopened->load();
  services.rt.settle();
  // A load that has not ended gives null, so a caller has to check the pointer before using it.
  return loading.isReady() ? reopened : nullptr;
}

}  // namespace tsr::testing
