#pragma once

// A document's undo and redo stacks: a new step empties the redo stack; an
// undo or redo moves the top entry across only once it was carried out.

#include <optional>
#include <utility>
#include <vector>

#include "core/document/undo_entry.h"

namespace tsr {

class UndoHistory {
 public:
  enum class Direction { undo, redo };

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  const std::vector<UndoEntry>& undoStack() const { return undo_; }
  const std::vector<UndoEntry>& redoStack() const { return redo_; }

  // A new undoable step.
  void record(UndoEntry entry) {
    undo_.push_back(std::move(entry));
    redo_.clear();
  }
  // Puts an entry on top of one stack, leaving the other alone.
  void push(Direction direction, UndoEntry entry) { stack(direction).push_back(std::move(entry)); }
  void clear(Direction direction) { stack(direction).clear(); }
  void clear() {
    undo_.clear();
    redo_.clear();
  }

  // Carries out the top entry of the direction's stack with perform(entry),
  // which gives the entry that reverses it, and moves it across: answers the
  // entry carried out, none (nothing moved) when the stack is empty or
  // perform gave none.
  template <typename Perform>
  std::optional<UndoEntry> step(Direction direction, Perform perform) {
    std::vector<UndoEntry>& from = stack(direction);
    if (from.empty()) return std::nullopt;
    // A copy: carrying the entry out may reach code that records a step.
    UndoEntry entry = from.back();
    std::optional<UndoEntry> reverse = perform(entry);
    if (!reverse) return std::nullopt;
    std::vector<UndoEntry>& at = stack(direction);
    at.pop_back();
    stack(direction == Direction::undo ? Direction::redo : Direction::undo)
        .push_back(std::move(*reverse));
    return entry;
  }

 private:
  std::vector<UndoEntry>& stack(Direction direction) {
    return direction == Direction::undo ? undo_ : redo_;
  }

  std::vector<UndoEntry> undo_;
  std::vector<UndoEntry> redo_;
};

}  // namespace tsr
