/*
 * Finds the operation word of an undo step by visiting whichever record it holds; a kind without
 * an overload would not compile.
 */
#include "core/document/undo_entry.h"

namespace tsr {

std::string UndoEntry::name() const {
  struct Name {
    std::string operator()(const Edit& edit) const { return edit.name(); }
    std::string operator()(const ViewChange& change) const { return change.op; }
    std::string operator()(const TableChange& change) const { return change.op; }
    std::string operator()(const HeaderChange&) const { return "header_row"; }
  };
  return std::visit(Name{}, entry);
}

}  // namespace tsr
