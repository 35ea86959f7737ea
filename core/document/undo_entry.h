#pragma once

// One step of a document's undo history. Undo pops an entry, applies it and
// pushes the opposite entry of the same kind and name on the redo stack.

#include <string>
#include <variant>

#include "core/csv/csv_table.h"
#include "core/document/view_book.h"
#include "core/drafts/edit.h"

namespace tsr {

// The undo record of a row or column edit: its op word, the edit's inverse
// and the view as it was before the edit.
struct TableChange {
  std::string op;
  Edit edit;
  ViewSnapshot view;

  bool operator==(const TableChange&) const = default;
};

// The undo record of a header-row choice: the layout to go back to.
struct HeaderChange {
  HeaderLayout layout;

  bool operator==(const HeaderChange&) const = default;
};

struct UndoEntry {
  // A cell edit's inverse, a view change, a row or column change, a header
  // row choice.
  std::variant<Edit, ViewChange, TableChange, HeaderChange> entry;

  // The operation word of refusals and events: the edit's journal name, the
  // op of a view or table change, "header_row" for a header change.
  std::string name() const;

  bool operator==(const UndoEntry&) const = default;
};

}  // namespace tsr
