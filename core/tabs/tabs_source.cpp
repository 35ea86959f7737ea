// Whether a result's source changed since it ran, the line that says so for
// the tab on show, and running a tab's query again into it.

#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/app_error.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

// Returns whether the source differs from what the tab ran on, and a key naming the source's
// present state. updateSourceLine compares keys to tell a new change from one already announced. A
// source tab 3 with journal length 12 and generation 2 gives "3:12:2".
std::pair<bool, std::string> TabsModel::sourceState(const ResultTab& tab) const {
  const int64_t number = tab.source();
  if (number != 0) {
    const std::shared_ptr<ResultTab> source = this->tab(number);
    // A closed source can't be compared, so it counts as changed, under a key that stays the same
    // from then on.
    if (!source) return {true, "closed:" + std::to_string(number)};
    bool changed = source->generation() != tab.sourceGeneration() || source->ranAt() > tab.ranAt();
    const int64_t journal = source->model()->journalLength();
    // Tests for any difference, not growth, since a journal length can also go back.
    if (journal != tab.sourceJournalLength()) changed = true;
    return {changed,
            std::to_string(number) + ":" + std::to_string(journal) + ":" + std::to_string(source->generation())};
  }
  // Stays empty when the tab recorded no stamp or the file's stamp can't be read. The key then
  // ends its stamp part with nothing.
  std::optional<FileStamp> present;
  bool stampChanged = false;
  if (tab.originalStamp()) {
    try {
      present = FileStamp::of(original_->url().string());
      stampChanged = *present != *tab.originalStamp();
    } catch (const AppError&) {
      // A file whose stamp can't be read counts as changed.
      stampChanged = true;
    }
  }
  const int64_t journal = original_->journalLength();
  bool changed = stampChanged || journal != tab.sourceJournalLength();
  std::string key = "0:" + std::to_string(journal) + ":" + (present ? stampText(*present) : std::string());
  // A replace or a save as reads the original again and sets its journal
  // length back, which the length alone can read as unchanged.
  if (const std::optional<int64_t>& generation = tab.originalGeneration()) {
    if (*generation != original_->generation()) changed = true;
    key += "#" + std::to_string(original_->generation());
  }
  return {changed, std::move(key)};
}

// Sets lineShown_ from the present state, and sends the event once per key: repeated calls with
// the same source state stay silent, while a further edit to the source makes a new key and
// reports again.
void TabsModel::updateSourceLine() {
  const std::shared_ptr<ResultTab> tab = shown() == 0 ? nullptr : this->tab(shown());
  if (!tab) {
    lineShown_ = false;
    return;
  }
  auto [changed, key] = sourceState(*tab);
  lineShown_ = changed;
  if (changed && tab->announced_ != key) {
    tab->announced_ = std::move(key);
    original_->telemetry().track("tab_source_changed_shown", {});
  }
}

void TabsModel::refreshSource() {
  assertOnMain();
  // Read before the update so that changed() fires only when the line appears or goes away.
  const bool before = runAgainShown();
  updateSourceLine();
  if (runAgainShown() != before) changed();
}

bool TabsModel::sourceChanged(int64_t number) const {
  const std::shared_ptr<ResultTab> tab = this->tab(number);
  return tab && sourceState(*tab).first;
}

std::optional<std::string> TabsModel::sourceChangedLine() const {
  if (!runAgainShown()) return std::nullopt;
  return "The source changed after this result";
}

Task<TabRunOutcome> TabsModel::runAgain() {
  assertOnMain();
  const std::shared_ptr<ResultTab> tab = shown() == 0 ? nullptr : this->tab(shown());
  // The original has no query to run again, so with it on show, or once the model is closed,
  // nothing runs and no event is sent.
  if (!tab || isClosed_) co_return TabRunOutcome::notRun();
  original_->telemetry().track("tab_run_again", {});
  // Passing the tab's own number directs the result back into this tab. The run gets a weak
  // pointer, so that argument does not keep the model alive.
  Task<TabRunOutcome> running =
      runLoaded(weak_from_this(), Input{tab->query(), tab->words(), true}, tab->number(), std::nullopt);
  co_return co_await takeResult(running);
}

}  // namespace tsr
