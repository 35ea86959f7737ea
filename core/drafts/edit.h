#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/drafts/index_set.h"

namespace tsr {

// The journal's single-cell operation; its one case is setCell.
struct Operation {
  int64_t row = 0;
  int64_t column = 0;
  std::string value;

  static Operation setCell(int64_t row, int64_t column, std::string value) {
    return Operation{row, column, std::move(value)};
  }
  std::string name() const { return "setCell"; }
  bool operator==(const Operation&) const = default;
};

using CellLines = std::vector<std::vector<std::string>>;

// Values placed from a top-left cell: line i goes to row + i, value j of it
// to column + j. Lines may differ in length.
struct CellBlock {
  int64_t row = 0;
  int64_t column = 0;
  CellLines values;
  bool operator==(const CellBlock&) const = default;
};

// One run of consecutive rows or columns that a delete removed, with all the
// overlay held about them, so that a restore puts back exactly what was there.
// Maps are keyed by the item's offset within the run.
struct RestoredRun {
  int64_t at = 0;
  int64_t source = 0;  // negative: items inserted by edits, without a source
  int64_t count = 0;
  std::map<int64_t, int64_t> moves;
  // Rows: offset -> (column -> text). Columns: offset -> (row -> text).
  std::map<int64_t, std::map<int64_t, std::string>> cells;
  std::map<int64_t, std::string> names;  // column runs only
  bool operator==(const RestoredRun&) const = default;
};

// One change to a table. Positions are those of the table as it currently
// stands, after every earlier edit.
class Edit {
 public:
  struct SetCells {
    int64_t row = 0;
    int64_t column = 0;
    CellLines values;
    bool operator==(const SetCells&) const = default;
  };
  struct SetBlocks {
    std::vector<CellBlock> blocks;
    bool operator==(const SetBlocks&) const = default;
  };
  // The structural cases come in a row and a column flavour of one shape.
  template <bool Rows>
  struct Insert {
    int64_t at = 0;
    int64_t count = 0;
    bool operator==(const Insert&) const = default;
  };
  template <bool Rows>
  struct Delete {
    IndexSet indexes;
    bool operator==(const Delete&) const = default;
  };
  template <bool Rows>
  struct Restore {
    std::vector<RestoredRun> runs;
    bool operator==(const Restore&) const = default;
  };
  template <bool Rows>
  struct Move {
    int64_t from = 0;
    int64_t count = 0;
    int64_t to = 0;
    bool back = false;
    bool operator==(const Move&) const = default;
  };
  struct RenameColumn {
    int64_t column = 0;
    std::string name;
    bool operator==(const RenameColumn&) const = default;
  };

  using InsertRows = Insert<true>;
  using DeleteRows = Delete<true>;
  using RestoreRows = Restore<true>;
  using MoveRows = Move<true>;
  using InsertColumns = Insert<false>;
  using DeleteColumns = Delete<false>;
  using RestoreColumns = Restore<false>;
  using MoveColumns = Move<false>;

  // The alternatives in case order; the index is the case tag.
  using Value = std::variant<Operation, SetCells, SetBlocks, InsertRows, DeleteRows, RestoreRows,
                             MoveRows, InsertColumns, DeleteColumns, RestoreColumns, MoveColumns,
                             RenameColumn>;

  enum class Case {
    operation,
    setCells,
    setBlocks,
    insertRows,
    deleteRows,
    restoreRows,
    moveRows,
    insertColumns,
    deleteColumns,
    restoreColumns,
    moveColumns,
    renameColumn,
  };

  Edit(Value value) : value_(std::move(value)) {}  // NOLINT: implicit from any case

  static Edit operation(Operation op) { return Edit(std::move(op)); }
  static Edit setCells(int64_t row, int64_t column, CellLines values) {
    return Edit(SetCells{row, column, std::move(values)});
  }
  static Edit setBlocks(std::vector<CellBlock> blocks) { return Edit(SetBlocks{std::move(blocks)}); }
  static Edit insertRows(int64_t at, int64_t count) { return Edit(InsertRows{at, count}); }
  static Edit deleteRows(IndexSet rows) { return Edit(DeleteRows{std::move(rows)}); }
  static Edit restoreRows(std::vector<RestoredRun> runs) { return Edit(RestoreRows{std::move(runs)}); }
  static Edit moveRows(int64_t from, int64_t count, int64_t to, bool back) {
    return Edit(MoveRows{from, count, to, back});
  }
  static Edit insertColumns(int64_t at, int64_t count) { return Edit(InsertColumns{at, count}); }
  static Edit deleteColumns(IndexSet columns) { return Edit(DeleteColumns{std::move(columns)}); }
  static Edit restoreColumns(std::vector<RestoredRun> runs) {
    return Edit(RestoreColumns{std::move(runs)});
  }
  static Edit moveColumns(int64_t from, int64_t count, int64_t to, bool back) {
    return Edit(MoveColumns{from, count, to, back});
  }
  static Edit renameColumn(int64_t column, std::string name) {
    return Edit(RenameColumn{column, std::move(name)});
  }

  Case kind() const { return static_cast<Case>(value_.index()); }
  const Value& value() const { return value_; }
  template <class T>
  const T* get() const { return std::get_if<T>(&value_); }

  // The journal's op name, also used in log lines, events and undo names.
  std::string name() const;
  // The number of cell values the edit writes.
  int64_t cellCount() const;
  // The edit as single-cell operations, row-major, blocks in order.
  std::vector<Operation> cellOperations() const;
  // Whether the edit changes rows, columns or titles rather than cell values.
  bool isStructural() const;
  // The columns whose cells a cell edit writes.
  std::set<int64_t> touchedColumns() const;
  // Where each old position of one axis (rows or columns) of length count
  // lands after the edit, -1 for a removed one; absent when the edit leaves
  // that axis alone. count must not be negative.
  std::optional<std::vector<int64_t>> indexMap(bool rows, int64_t count) const;

  bool operator==(const Edit&) const = default;

 private:
  Value value_;
};

}  // namespace tsr
