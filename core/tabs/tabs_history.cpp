// The history list of the bar: the model carries out what the list decides.

#include <string>

#include "core/document/document_model.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

bool TabsModel::historyUp(bool caretAtStart) {
  return carryOut(historyList_.up(caretAtStart, barText_, history_));
}

bool TabsModel::historyDown() { return carryOut(historyList_.down()); }

void TabsModel::pickHistoryEntry(int64_t index) { (void)carryOut(historyList_.pick(index)); }

void TabsModel::closeHistoryList() { (void)carryOut(historyList_.dismiss()); }

bool TabsModel::carryOut(const HistoryStep& step) {
  if (step.clearAction) clearAction();
  // setBarText closes the history list unless it is recalling, so the text is set from inside
  // recall() rather than directly.
  if (step.recall) historyList_.recall([&] { setBarText(*step.recall); });
  if (step.event) {
    original_->telemetry().track("query_history_recalled",
                                 {{"via", std::string(rawValue(*step.event))}});
  }
  // Told last, so the host reads the new bar text and the cleared message together; neither step
  // above calls onChange itself.
  if (step.changed) changed();
  return step.used;
}

}  // namespace tsr
