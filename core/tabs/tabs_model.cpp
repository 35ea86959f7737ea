/*
 * Builds the tabs model around an open document and holds the operations its other parts share:
 * setting the bar text, switching tabs, posting timed messages and shutting down. Messages from
 * the documents come in through the status sink, become the action message and reach the host
 * through changed(). setBarText and showTab do not notify, so their callers finish all their steps
 * and then call changed() once.
 */
#include "core/tabs/tabs_model.h"

#include <cassert>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/utf8.h"
#include "core/query/query_source.h"
#include "core/query/query_table.h"

namespace tsr {

std::shared_ptr<TabsModel> TabsModel::make(std::shared_ptr<DocumentModel> original) {
  auto model = std::make_shared<TabsModel>(Made{}, std::move(original));
  model->assertOnMain();
  // Done here and not in the constructor: the sink captures weak_from_this(), which is empty until
  // make_shared has finished.
  model->original_->setStatusSink(model->statusSink());
  return model;
}

// original_ is declared before writes_ and so is initialized first. The chain must read the
// runtime from the member, since the parameter has been moved from.
TabsModel::TabsModel(Made, std::shared_ptr<DocumentModel> original)
    : original_(std::move(original)), writes_(original_->runtime().main(), original_->runtime().io()) {}

void TabsModel::setBarText(std::string text) {
  assertOnMain();
  // Tab files hold what the model holds, and the tokenizer reads bad bytes
  // the same way.
  if (!isValidUTF8(text)) text = repairedUTF8(text);
  // Compared after the repair, so bad bytes that repair to the text already held count as no
  // change.
  const bool differs = text != barText_;
  barText_ = std::move(text);
  if (!historyList_.isRecalling()) historyList_.close();
  if (differs) runError_.reset();
  if (!editingBar_) {
    cursor_.reset();
    completion_.reset();
  }
}

std::shared_ptr<DocumentModel> TabsModel::shownModel() const {
  const auto shown = strip_.tab(strip_.shown());
  return shown ? shown->model() : original_;
}

std::string TabsModel::title(int64_t of) const {
  if (of == 0) return displayName(*original_);
  const auto tab = strip_.tab(of);
  return tab ? tab->title() : std::string();
}

std::optional<QueryError> TabsModel::barError() const {
  // The error of the last run outranks the live check until the text changes or a tab is shown.
  if (runError_) return runError_;
  return barCheck().error;
}

void TabsModel::barFocused(QueryBarVia via) {
  assertOnMain();
  original_->telemetry().track("query_bar_focused", {{"via", std::string(rawValue(via))}});
  barHasFocus_ = true;
  changed();
}

Task<void> TabsModel::settled() {
  assertOnMain();
  // A write chained meanwhile is waited for too.
  const auto self = shared_from_this();
  // The chain is a member, so self must keep the model alive until the wait ends.
  Task<void> drained = writes_.drained();
  co_await drained;
}

void TabsModel::close() {
  assertOnMain();
  if (isClosed_) return;
  // Set before the documents close, so a nested call returns at once and a load in flight stops at
  // its next check.
  isClosed_ = true;
  pendingReplace_.reset();
  pendingClose_.reset();
  closeAfterSave_.reset();
  // A copy: closing a document may report through the sink.
  const auto tabs = strip_.tabs();
  for (const auto& tab : tabs) tab->model()->close();
  original_->close();
  removeScratchFolder();
}

void TabsModel::draftDeletedElsewhere() {
  assertOnMain();
  const auto tabs = strip_.tabs();
  for (const auto& tab : tabs) tab->model()->close();
  strip_.forget();
  history_.clear();
  // Without a folder saveTabs() writes nothing, and the next tabsFolder() has to find or make one
  // again.
  folder_.reset();
  pendingReplace_.reset();
  pendingClose_.reset();
  // Numbers start at 1 again: a save-as meant for the old tab must not
  // close a new one of the same number.
  closeAfterSave_.reset();
  lineShown_ = false;
  setBarText("");
  changed();
}

void TabsModel::showAction(std::string text, StatusKind kind) {
  assertOnMain();
  action_.post(StatusMessage{std::move(text), kind}, original_->scheduler(), statusMessageSeconds,
               [weak = weak_from_this()] {
                 if (const auto self = weak.lock()) {
                   self->action_.clear();
                   self->changed();
                 }
               });
  changed();
}

void TabsModel::clearAction() { action_.clear(); }

void TabsModel::showTab(int64_t number) {
  assertOnMain();
  strip_.show(number);
  pendingReplace_.reset();
  // setBarText drops the error only when the text differs, so two tabs with the same query would
  // otherwise share it.
  runError_.reset();
  const auto tab = strip_.tab(number);
  // Number 0 and unknown numbers find no tab and leave the bar empty.
  setBarText(tab ? tab->query() : std::string());
  updateSourceLine();
}

std::optional<int64_t> TabsModel::resolveSource(const std::optional<QuerySource>& source) const {
  QueryEngine::TabNames names;
  names.reserve(strip_.tabs().size());
  for (const auto& tab : strip_.tabs()) names.emplace_back(tab->number(), tab->name());
  return QueryEngine::sourceTab(source, title(0), names);
}

std::function<void(const StatusMessage&)> TabsModel::statusSink() {
  return [weak = weak_from_this()](const StatusMessage& message) {
    if (const auto self = weak.lock()) self->showAction(message.text, message.kind);
  };
}

void TabsModel::assertOnMain() const { assert(original_->runtime().main().isMainThread()); }

void TabsModel::changed() const {
  // A copy: the host may replace the callback from inside it.
  if (const auto callback = onChange_) callback();
}

}  // namespace tsr
