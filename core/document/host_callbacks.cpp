/*
 * Stores one optional callback per kind of notice and passes each notice on to it; setting a new
 * one replaces the last.
 */
#include "core/document/host_callbacks.h"

#include <utility>

namespace tsr {

void HostCallbacks::setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }

void HostCallbacks::setOnViewUndoStep(std::function<void()> callback) {
  onViewUndoStep_ = std::move(callback);
}

void HostCallbacks::setOnSelectionChange(std::function<void()> callback) {
  onSelectionChange_ = std::move(callback);
}

void HostCallbacks::setStatusSink(std::function<void(const StatusMessage&)> sink) {
  statusSink_ = std::move(sink);
}

// Calling an empty std::function throws std::bad_function_call, hence the test here and in the
// methods below. Setting an empty function turns a notice off.
void HostCallbacks::changed() const {
  if (onChange_) onChange_();
}

void HostCallbacks::viewUndoStepped() const {
  if (onViewUndoStep_) onViewUndoStep_();
}

void HostCallbacks::selectionChanged() const {
  if (onSelectionChange_) onSelectionChange_();
}

void HostCallbacks::status(const StatusMessage& message) const {
  if (statusSink_) statusSink_(message);
}

}  // namespace tsr
