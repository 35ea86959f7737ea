#pragma once

// What the host asked to be told: the document changed, a view step became
// undoable, the selection's texts changed, a status message to show. A call
// nobody asked for does nothing. Main actor only.

#include <functional>

#include "core/document/document_values.h"

namespace tsr {

class HostCallbacks {
 public:
  void setOnChange(std::function<void()> callback);
  void setOnViewUndoStep(std::function<void()> callback);
  void setOnSelectionChange(std::function<void()> callback);
  void setStatusSink(std::function<void(const StatusMessage&)> sink);

  void changed() const;
  void viewUndoStepped() const;
  void selectionChanged() const;
  void status(const StatusMessage& message) const;
  // Whether a status message is shown at all: its text can cost more to
  // build than the operation that reports it.
  bool showsStatus() const { return static_cast<bool>(statusSink_); }

 private:
  std::function<void()> onChange_;
  std::function<void()> onViewUndoStep_;
  std::function<void()> onSelectionChange_;
  std::function<void(const StatusMessage&)> statusSink_;
};

}  // namespace tsr
