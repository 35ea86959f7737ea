#include "core/document/view_book.h"

namespace tsr {

void ViewBook::cancelTasks() {
  for (auto& [column, check] : checks) {
    if (check.valid()) check.cancel();
  }
  if (job && job->valid()) job->cancel();
  if (summaryTask && summaryTask->valid()) summaryTask->cancel();
  if (saveTask) saveTask->cancel();
}

ViewSnapshot ViewBook::undoSnapshot() const {
  return ViewSnapshot{steps,        overrides, typeSettings, alignSettings,
                      kindPicks,    needsReapply ? rows : nullptr, needsReapply};
}

ViewSnapshot ViewBook::snapshot() const {
  return ViewSnapshot{steps, overrides, typeSettings, alignSettings, kindPicks, rows, needsReapply};
}

void ViewBook::install(const ViewSnapshot& snapshot) {
  kindPicks = snapshot.kinds;
  steps = snapshot.steps;
  overrides = snapshot.overrides;
  typeSettings = snapshot.types;
  alignSettings = snapshot.aligns;
  detectedKinds.reset();
}

bool ViewSnapshot::operator==(const ViewSnapshot& other) const {
  return *steps == *other.steps && overrides == other.overrides && types == other.types &&
         aligns == other.aligns && kinds == other.kinds && needsReapply == other.needsReapply &&
         (rows == other.rows || (rows && other.rows && *rows == *other.rows));
}

}  // namespace tsr
