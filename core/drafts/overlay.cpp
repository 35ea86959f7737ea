/*
 * Answers what a table shows once unsaved edits are laid over it, and applies cell edits and
 * renames while building their inverses. A read looks for an edited text under the shown position
 * first, then maps that position through the row and column axes to the table's own cell. A write
 * passes its checks before the first change, then goes through setChecked, which drops an edit
 * that equals the base text, so the stored cells hold real differences. The text returned by each
 * write becomes the inverse edit, which is why old values are taken before new ones are stored.
 */
#include "core/drafts/overlay.h"

#include <algorithm>
#include <utility>

#include "core/csv/csv_table.h"
#include "core/drafts/shown_cells.h"
#include "core/foundation/utf8.h"
#include "core/foundation/app_error.h"

namespace tsr {
namespace {

// True for an empty name as well, since all_of holds on an empty range.
bool isBlank(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Without an axis, shown and base positions are the same. With one, the result is negative for an
// inserted row or column, so callers must test it before using it as an index.
int64_t mapped(const std::optional<Axis>& axis, int64_t position) {
  return axis ? axis->source(position) : position;
}

void require(bool condition, AppError::Refusal refusal = AppError::Refusal::outsideTable) {
  if (!condition) throw AppError::outOfRange(refusal);
}

}  // namespace

// An axis counts as an edit by being present, whatever order it holds.
bool Overlay::isEmpty() const {
  return rows_.empty() && titles_->empty() && names_->empty() && !rowAxis_ && !columnAxis_;
}

std::set<int64_t> Overlay::editedRows() const {
  std::set<int64_t> out;
  // The hint at the end makes inserts cheap when rows arrive in ascending order; a wrong hint
  // would cost time but not change the set.
  rows_.forEach([&](int64_t row, const CellRow&) { out.insert(out.end(), row); });
  return out;
}

// No value means the cell is not edited, while an empty string means it was edited to be empty.
// Callers must keep the two apart.
std::optional<std::string> Overlay::value(int64_t row, int64_t column) const {
  const CellRow* cells = rows_.find(row);
  if (!cells) return std::nullopt;
  auto it = cells->find(column);
  if (it == cells->end()) return std::nullopt;
  return it->second;
}

// Skips edited texts altogether and gives what the cell would show without its edit, empty for an
// inserted row or column. Setters compare against this to see whether an edit is still needed.
std::string Overlay::baseValue(int64_t row, int64_t column, const CSVTable& table) const {
  const auto [r, c] = baseCell(row, column);
  if (r < 0 || c < 0) return {};
  return table.cell(r, c);
}

std::string CSVTable::cell(int64_t row, int64_t column, const Overlay& overlay) const {
  if (const CellRow* cells = overlay.rows().find(row)) {
    if (auto it = cells->find(column); it != cells->end()) return it->second;
  }
  return overlay.baseValue(row, column, *this);
}

int64_t Overlay::rowCount(const CSVTable& table) const {
  return rowAxis_ ? rowAxis_->count() : table.rowCount();
}

int64_t Overlay::columnLimit(const CSVTable& table) const {
  return columnAxis_ ? columnAxis_->count() : table.columnCount();
}

// The table's ready-made names serve while no axis or rename can have shifted them. Otherwise
// lettered tables are named by shown position, and tables with a header go through headerName. A
// blank result becomes a numbered name counted from 1, so column index 2 is shown as Column 3.
std::string Overlay::columnName(int64_t column, const CSVTable& table) const {
  std::string name;
  if (!rowAxis_ && !columnAxis_ && names_->empty() && column >= 0 &&
      column < static_cast<int64_t>(table.columnNames().size())) {
    name = table.columnNames()[static_cast<size_t>(column)];
  } else if (table.lettered()) {
    return column >= 0 ? CSVTable::letterNames(column, column + 1).front() : std::string();
  } else if (table.dialect().hasHeader) {
    name = headerName(column, table);
  }
  if (isBlank(name)) return "Column " + std::to_string(column + 1);
  return name;
}

// Renames are keyed by shown position and are looked up before mapping; the table's header values
// are keyed by base position and need it.
std::string Overlay::headerName(int64_t column, const CSVTable& table) const {
  if (auto it = names_->find(column); it != names_->end()) return it->second;
  const int64_t c = mapped(columnAxis_, column);
  if (c >= 0 && c < static_cast<int64_t>(table.headerValues().size())) {
    return table.headerValues()[static_cast<size_t>(c)];
  }
  return {};
}

// Gathers what is needed to read one column down many rows without searching the overlay again for
// each cell. The result holds copies, so it does not follow later edits to this overlay.
Overlay::ColumnLookup Overlay::columnLookup(int64_t column) const {
  ColumnLookup lookup;
  rows_.forEach([&](int64_t row, const CellRow& cells) {
    if (auto it = cells.find(column); it != cells.end()) lookup.cells.emplace_hint(lookup.cells.end(), row, it->second);
  });
  const int64_t c = mapped(columnAxis_, column);
  if (c >= 0) lookup.baseColumn = c;
  lookup.rowSources = rowAxis_;
  return lookup;
}

// Any column axis gives false, even one that would leave the rows alone.
bool Overlay::rowsInPlace(int64_t through) const {
  if (columnAxis_) return false;
  if (!rowAxis_) return true;
  return rowAxis_->inPlaceThrough(through);
}

std::vector<std::pair<int64_t, CellRow>> Overlay::sortedTitles() const {
  return {titles_->begin(), titles_->end()};
}

std::vector<std::pair<int64_t, std::string>> Overlay::sortedNames() const {
  return {names_->begin(), names_->end()};
}

void Overlay::extendAxes(const CSVTable& table) {
  if (rowAxis_) rowAxis_->extend(table.rowCount());
  if (columnAxis_) columnAxis_->extend(table.columnCount());
}

// Both tests use the text shown before: a text equal to the base removes an existing edit, and one
// equal to the current edit changes nothing. With base text a, setting b stores b and returns a;
// setting a again removes the entry and returns b.
std::string Overlay::setChecked(int64_t row, int64_t column, std::string text, const std::string& baseText) {
  // Read through the shared blocks first: only a real change copies one.
  const CellRow* seen = std::as_const(rows_).find(row);
  const auto at = seen ? seen->find(column) : CellRow::const_iterator();
  const bool edited = seen && at != seen->end();
  std::string old = edited ? at->second : baseText;
  if (text == baseText) {
    if (edited) {
      CellRow* cells = rows_.find(row);
      cells->erase(column);
      // An emptied row must go, or isEmpty would still report edits and two overlays with equal
      // content could compare as different.
      if (cells->empty()) rows_.erase(row);
    }
  } else if (!edited || at->second != text) {
    rows_[row][column] = std::move(text);
  }
  return old;
}

Operation Overlay::apply(const Operation& op, const CSVTable& base) {
  // Bounds come first, because baseValue below would otherwise be asked for a cell outside the
  // table.
  require(op.row >= 0 && op.row < rowCount(base) && op.column >= 0 && op.column < columnLimit(base));
  require(isValidUTF8(op.value), AppError::Refusal::notText);
  return Operation::setCell(op.row, op.column, setChecked(op.row, op.column, op.value, baseValue(op.row, op.column, base)));
}

void Overlay::checkRectangle(int64_t row, int64_t column, const CellLines& values,
                             const CSVTable& base) const {
  const int64_t rows = rowCount(base);
  const int64_t limit = columnLimit(base);
  int64_t end;
  require(row >= 0 && column >= 0);
  // The end is exclusive, so it may equal the row count. In a table of 10 rows, 2 lines from row 8
  // end at 10 and fit, while 3 end at 11 and are refused. The checked addition refuses a huge row
  // from the journal instead of letting the sum overflow.
  require(!__builtin_add_overflow(row, static_cast<int64_t>(values.size()), &end) && end <= rows);
  for (const auto& line : values) {
    require(!__builtin_add_overflow(column, static_cast<int64_t>(line.size()), &end) && end <= limit);
    for (const std::string& text : line) require(isValidUTF8(text), AppError::Refusal::notText);
  }
}

// Relies on checkRectangle having passed and does no checks of its own. The old texts keep the
// shape of values, uneven lines included, so they can be set back from the same corner.
CellLines Overlay::setRectangle(int64_t row, int64_t column, const CellLines& values, ShownCells& cells) {
  CellLines old(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    old[i].reserve(values[i].size());
    const int64_t r = row + static_cast<int64_t>(i);
    for (size_t j = 0; j < values[i].size(); ++j) {
      const int64_t c = column + static_cast<int64_t>(j);
      old[i].push_back(setChecked(r, c, values[i][j], cells.baseValue(r, c)));
    }
  }
  return old;
}

namespace {

// Whether two blocks may share a cell, judged by their bounding boxes.
bool mayOverlap(const CellBlock& a, const CellBlock& b) {
  auto width = [](const CellBlock& x) {
    size_t w = 0;
    for (const auto& line : x.values) w = std::max(w, line.size());
    return static_cast<int64_t>(w);
  };
  const int64_t ah = static_cast<int64_t>(a.values.size()), bh = static_cast<int64_t>(b.values.size());
  return a.row < b.row + bh && b.row < a.row + ah && a.column < b.column + width(b) &&
         b.column < a.column + width(a);
}

}  // namespace

Edit Overlay::rename(const Edit::RenameColumn& edit, const CSVTable& base) {
  require(edit.column >= 0 && edit.column < columnLimit(base));
  require(isValidUTF8(edit.name), AppError::Refusal::notText);
  std::string old = headerName(edit.column, base);
  const int64_t c = mapped(columnAxis_, edit.column);
  const std::string baseName =
      c >= 0 && c < static_cast<int64_t>(base.headerValues().size()) ? base.headerValues()[static_cast<size_t>(c)]
                                                                    : std::string();
  // Going back to the table's own header removes the rename. An inserted column has an empty base
  // name, so undoing its first naming, which renames it to empty text, also leaves no entry
  // behind.
  if (edit.name == baseName) {
    // The count is read through the shared map first, so write() is not called when there is
    // nothing to erase.
    if (names_->count(edit.column) != 0) names_.write().erase(edit.column);
  } else {
    names_.write()[edit.column] = edit.name;
  }
  ++revision_;
  return Edit::renameColumn(edit.column, std::move(old));
}

Edit Overlay::apply(const Edit& edit, const CSVTable& base) {
  switch (edit.kind()) {
    case Edit::Case::operation:
      return Edit::operation(apply(*edit.get<Operation>(), base));
    case Edit::Case::setCells: {
      const auto& e = *edit.get<Edit::SetCells>();
      checkRectangle(e.row, e.column, e.values, base);
      ShownCells cells(base, *this);
      return Edit::setCells(e.row, e.column, setRectangle(e.row, e.column, e.values, cells));
    }
    case Edit::Case::setBlocks: {
      const auto& blocks = edit.get<Edit::SetBlocks>()->blocks;
      // All blocks are checked before any is set, so a bad third block cannot leave the first two
      // applied. Setting cells does not alter the row count or column limit, so the checks stay
      // true throughout.
      for (const CellBlock& b : blocks) checkRectangle(b.row, b.column, b.values, base);
      std::vector<CellBlock> inverse;
      inverse.reserve(blocks.size());
      // Past a few dozen blocks the pairwise check costs more than it saves;
      // the reversed order is right either way.
      bool overlapping = blocks.size() > 64;
      for (size_t i = 0; i < blocks.size() && !overlapping; ++i) {
        for (size_t j = i + 1; j < blocks.size() && !overlapping; ++j) overlapping = mayOverlap(blocks[i], blocks[j]);
      }
      ShownCells cells(base, *this);
      for (size_t i = 0; i < blocks.size(); ++i) {
        const CellBlock& b = blocks[i];
        // Each inverse holds the texts shown just before its own block was set. If a cell shows x,
        // the first block writes a and the second writes b, the inverses hold x and then a;
        // replayed in that order they would end on a instead of x.
        inverse.push_back(CellBlock{b.row, b.column, setRectangle(b.row, b.column, b.values, cells)});
      }
      // Where blocks share cells, undo must restore them last block first,
      // or an earlier block's old text would be overwritten by a later one's.
      if (overlapping) std::reverse(inverse.begin(), inverse.end());
      return Edit::setBlocks(std::move(inverse));
    }
    case Edit::Case::renameColumn:
      return rename(*edit.get<Edit::RenameColumn>(), base);
    case Edit::Case::insertRows:
      return insert(*edit.get<Edit::InsertRows>(), base);
    case Edit::Case::deleteRows:
      return remove(*edit.get<Edit::DeleteRows>(), base);
    case Edit::Case::restoreRows:
      return restore(*edit.get<Edit::RestoreRows>(), base);
    case Edit::Case::moveRows:
      return move(*edit.get<Edit::MoveRows>(), base);
    case Edit::Case::insertColumns:
      return insert(*edit.get<Edit::InsertColumns>(), base);
    case Edit::Case::deleteColumns:
      return remove(*edit.get<Edit::DeleteColumns>(), base);
    case Edit::Case::restoreColumns:
      return restore(*edit.get<Edit::RestoreColumns>(), base);
    case Edit::Case::moveColumns:
      return move(*edit.get<Edit::MoveColumns>(), base);
  }
  // Reached only if the kind matches no case above.
  throw AppError::outOfRange();
}

}  // namespace tsr
