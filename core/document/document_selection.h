#pragma once

// The cells the user selected in a document's grid, and the report of a
// selection that waits until the user stops changing it, and the scroll
// gesture in progress. Main actor only.

#include <memory>
#include <optional>

#include "core/foundation/scheduler.h"
#include "core/document/document_values.h"

namespace tsr {

class DocumentSelection {
 public:
  DocumentSelection() = default;
  DocumentSelection(const DocumentSelection&) = delete;
  DocumentSelection& operator=(const DocumentSelection&) = delete;

  const std::optional<GridSelection>& current() const { return selection_; }

  // The user's selection: the report of the one before is not sent.
  void select(GridSelection selection);
  void deselect();
  // What an edit leaves selected; a pending report still goes out.
  void moveTo(std::optional<GridSelection> selection) { selection_ = std::move(selection); }
  // The report sent once the selection has held still.
  void setReport(std::shared_ptr<ScheduledTask> report) { report_ = std::move(report); }
  void cancelReport();
  // The grid's scroll gesture, which ends a while after its last event.
  bool isScrolling() const { return scrollGesture_ != nullptr; }
  // The gesture goes on: its end timer is set again.
  void scrolled(std::shared_ptr<ScheduledTask> end);
  void scrollEnded() { scrollGesture_.reset(); }
  // The document's end: no report goes out, no gesture ends.
  void cancelTimers();

 private:
  std::optional<GridSelection> selection_;
  std::shared_ptr<ScheduledTask> report_;
  std::shared_ptr<ScheduledTask> scrollGesture_;
};

}  // namespace tsr
