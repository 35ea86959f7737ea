// The strip behind the tab bar: choosing the tab on show, naming a result
// tab, and closing one, asking first when unsaved edits would go.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/query/query_source.h"
#include "core/query/query_text.h"
#include "core/tabs/result_csv.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

// The message of the close question: "1 edited cell is" or the grouped
// count and " edited cells are".
std::string closeMessage(const std::string& title, int64_t cells) {
  // For a title tab-2 and one cell the question reads "Close tab-2? Its 1 edited cell is lost."
  const std::string count = cells == 1 ? "1 edited cell is" : groupedCount(cells) + " edited cells are";
  return "Close " + title + "? Its " + count + " lost.";
}

// The number `step` places from the one on show in the order 0, then the
// tabs, wrapping around; from position 0 when the shown number is gone.
int64_t besideShown(const TabStrip& strip, int step) {
  std::vector<int64_t> order{0};
  for (const auto& tab : strip.tabs()) order.push_back(tab->number());
  const auto found = std::find(order.begin(), order.end(), strip.shown());
  const auto at = static_cast<int64_t>(found == order.end() ? 0 : found - order.begin());
  const auto size = static_cast<int64_t>(order.size());
  // The remainder takes the sign of its left side, so adding size keeps a step back in range. In
  // the order 0, 4, 7 with 0 on show, step -1 gives (-1 + 3) % 3 = 2, which is tab 7. The casts to
  // signed matter, as an unsigned -1 would wrap.
  return order[static_cast<size_t>(((at + step) % size + size) % size)];
}

}  // namespace

Task<void> TabsModel::select(int64_t number) {
  assertOnMain();
  // 0 stands for the original, which is not among the strip's tabs, so it is let through without a
  // lookup. An unknown number changes nothing.
  if (number != 0 && !strip_.tab(number)) co_return;
  original_->telemetry().track("tab_selected", {{"tab", number == 0 ? "tab0" : "result"}});
  showTab(number);
  saveTabs();
  changed();
}

Task<void> TabsModel::showNext() {
  Task<void> selecting = select(besideShown(strip_, 1));
  co_await selecting;
}

Task<void> TabsModel::showPrevious() {
  Task<void> selecting = select(besideShown(strip_, -1));
  co_await selecting;
}

std::optional<std::string> TabsModel::renameRefusal(int64_t number, std::string_view name) const {
  const std::string_view trimmed = queryTrimmed(name);
  // A blank name is never refused, because rename takes it as a wish to drop the given name.
  if (trimmed.empty()) return std::nullopt;
  // Taken is whatever a from part would read as another table: tab-0, the
  // original's name, another tab's title or label.
  QueryEngine::TabNames others;
  for (const auto& tab : strip_.tabs()) {
    // The tab itself is left out, so it may keep its own name or change only its case.
    if (tab->number() != number) others.emplace_back(tab->number(), tab->name());
  }
  // The name is resolved just as a query would resolve it, so a match means that queries could no
  // longer tell the two tables apart.
  if (!QueryEngine::sourceTab(QuerySource::name(std::string(trimmed)), title(0), others)) return std::nullopt;
  return "A tab is already named " + std::string(trimmed) + ".";
}

// Returns the refusal text when the name is taken. Success, an unknown tab and an unchanged name
// all return nothing.
std::optional<std::string> TabsModel::rename(int64_t number, std::string_view name) {
  assertOnMain();
  const std::shared_ptr<ResultTab> tab = strip_.tab(number);
  if (!tab) return std::nullopt;
  if (std::optional<std::string> refusal = renameRefusal(number, name)) {
    original_->telemetry().track("tab_rename_refused", {{"reason", "name_taken"}});
    showAction(*refusal, StatusKind::refused);
    return refusal;
  }
  std::optional<std::string> given(queryTrimmed(name));
  // Typing the tab's own label stores no name: with the label tab-2, both Tab-2 and a blank clear
  // it.
  if (given->empty() || queryLowercased(*given) == tab->label()) given.reset();
  // Leaves before the event and the save when the stored name would stay the same.
  if (given == tab->name_) return std::nullopt;
  tab->name_ = std::move(given);
  original_->telemetry().track("tab_renamed", {});
  saveTabs();
  changed();
  return std::nullopt;
}

void TabsModel::renameStarted() { original_->telemetry().track("tab_rename_started", {}); }

void TabsModel::renameCancelled() { original_->telemetry().track("tab_rename_cancelled", {}); }

// A tab without edits closes at once. One with edits stays open: its number goes into
// pendingClose_ and the caller gets a question, which answerClose settles.
TabCloseOutcome TabsModel::close(int64_t number) {
  assertOnMain();
  const auto& tabs = strip_.tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->number() == number; });
  if (number == 0 || found == tabs.end()) return TabCloseOutcome::notClosed();
  const std::shared_ptr<ResultTab> tab = *found;
  if (!tab->hasEdits()) {
    closeTab(static_cast<size_t>(found - tabs.begin()), false);
    return TabCloseOutcome::closed();
  }
  const int64_t cells = tab->editedCells();
  pendingClose_ = number;
  original_->telemetry().track("tab_close_asked", {{"edited_bucket", TelemetryBucket::count(cells)}});
  return TabCloseOutcome::asksClose(TabQuestion{number, closeMessage(tab->title(), cells), cells});
}

TabCloseOutcome TabsModel::answerClose(TabCloseChoice choice) {
  assertOnMain();
  if (!pendingClose_) return TabCloseOutcome::notClosed();
  const int64_t number = *pendingClose_;
  // Cleared before the choice is acted on, so one question takes one answer and a second call
  // finds nothing pending.
  pendingClose_.reset();
  original_->telemetry().track("tab_close_chose", {{"choice", std::string(rawValue(choice))}});
  const auto& tabs = strip_.tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->number() == number; });
  // The tab may have been closed between the question and the answer.
  if (found == tabs.end()) return TabCloseOutcome::notClosed();
  switch (choice) {
    case TabCloseChoice::saveAs:
      // Nothing closes yet. The tab goes only after saveAs has written the file, and saveCancelled
      // withdraws the request.
      closeAfterSave_ = number;
      return TabCloseOutcome::savePanel(suggestedSaveName(number));
    case TabCloseChoice::close:
      closeTab(static_cast<size_t>(found - tabs.begin()), true);
      return TabCloseOutcome::closed();
    case TabCloseChoice::cancel:
      break;
  }
  return TabCloseOutcome::notClosed();
}

// Takes a position in the strip, not a tab number, and asks nothing: callers must have settled
// unsaved edits first.
void TabsModel::closeTab(size_t at, bool hadEdits) {
  assertOnMain();
  const std::vector<std::shared_ptr<ResultTab>>& tabs = strip_.tabs();
  // at() throws on a position out of range. The pointer is copied because removal from the strip
  // drops the strip's own reference.
  const std::shared_ptr<ResultTab> tab = tabs.at(at);
  const int64_t number = tab->number();
  // Read before the removal, since tabs refers to the strip's own list. Among tabs 2, 5 and 8,
  // closing 5 gives 2, and closing 2 gives 0, the original.
  const int64_t before = at == 0 ? 0 : tabs[at - 1]->number();
  strip_.remove(number);
  // A pending replace aimed at this tab would have no target left.
  if (pendingReplace_ && pendingReplace_->tab == number) pendingReplace_.reset();
  const std::shared_ptr<DocumentModel> document = tab->model();
  document->close();
  if (folder_) {
    // The folder is removed through the write queue, not here. The task holds the document itself,
    // so it can still wait on it after the tab is gone.
    enqueueWrite([document, folder = *folder_ / "tabs" / std::to_string(number)] {
      return removeTabFolderAfter(document, folder);
    });
  }
  original_->telemetry().track("tab_closed", {{"had_edits", hadEdits}});
  // Closing a tab in the background leaves the selection alone. The new choice is made before
  // saveTabs, so the two steps must keep this order.
  if (strip_.shown() == number) showTab(before);
  saveTabs();
  changed();
}

// Both parameters are taken by value because they must outlive the suspension below.
Task<void> TabsModel::removeTabFolderAfter(std::shared_ptr<DocumentModel> document, std::filesystem::path folder) {
  // Its last journal records would otherwise land in a folder made anew.
  Task<void> settling = document->workingCopySettled();
  co_await settling;
  removeTabFolder(folder);
}

}  // namespace tsr
