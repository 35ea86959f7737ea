/*
 * Answers questions about a single Edit: its name, how many cells it writes, which columns it
 * touches and where it sends old positions. Each answer comes from the variant inside the edit,
 * mostly by visiting it, and nothing here changes the edit or a table. Cell edits are unrolled
 * from their top-left corner by the helpers at the top, while structural edits are turned into an
 * IndexMap for the axis asked about.
 */
#include "core/drafts/edit.h"

#include <cstdlib>
#include <limits>

#include "core/drafts/index_map.h"
#include "core/foundation/overloaded.h"

namespace tsr {
namespace {

// Clamps instead of overflowing. A sum overflows only when both terms have the same sign, so the
// sign of b tells which end was passed: the maximum plus 1 stays the maximum.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

int64_t linesCellCount(const CellLines& values) {
  int64_t n = 0;
  for (const auto& line : values) n += static_cast<int64_t>(line.size());
  return n;
}

// With row 4, column 2 and lines {a, b} and {c}, this appends (4,2) a, (4,3) b, (5,2) c. An empty
// line adds nothing but still takes up its row.
void appendOperations(int64_t row, int64_t column, const CellLines& values,
                      std::vector<Operation>& out) {
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t j = 0; j < values[i].size(); ++j) {
      out.push_back(Operation::setCell(saturatingAdd(row, static_cast<int64_t>(i)),
                                       saturatingAdd(column, static_cast<int64_t>(j)), values[i][j]));
    }
  }
}

// The widest line decides: lines of 1 and 3 values at column 5 touch 5, 6 and 7. Once a column
// overflows, every later one would too, so the loop ends.
void insertTouched(int64_t column, const CellLines& values, std::set<int64_t>& out) {
  size_t width = 0;
  for (const auto& line : values) width = std::max(width, line.size());
  for (size_t j = 0; j < width; ++j) {
    int64_t c;
    if (__builtin_add_overflow(column, static_cast<int64_t>(j), &c)) break;
    out.insert(c);
  }
}

template <bool Rows>
bool onAxis(bool rows) {
  return rows == Rows;
}

}  // namespace

std::string Edit::name() const {
  // Indexed by the variant's case, so the order must follow Edit::Value. "setCells" stands twice
  // because block edits share that name.
  static const char* const kNames[] = {
      "setCell",     "setCells",      "setCells",      "insertRows",     "deleteRows",  "restoreRows",
      "moveRows",    "insertColumns", "deleteColumns", "restoreColumns", "moveColumns", "renameColumn",
  };
  return kNames[value_.index()];
}

int64_t Edit::cellCount() const {
  // The last lambda takes whatever the others don't name, so a new case that writes cells would
  // count 0 until it gets a line here.
  return std::visit(Overloaded{
                        [](const Operation&) -> int64_t { return 1; },
                        [](const SetCells& e) { return linesCellCount(e.values); },
                        [](const SetBlocks& e) {
                          int64_t n = 0;
                          for (const CellBlock& b : e.blocks) n += linesCellCount(b.values);
                          return n;
                        },
                        [](const auto&) -> int64_t { return 0; },
                    },
                    value_);
}

std::vector<Operation> Edit::cellOperations() const {
  std::vector<Operation> out;
  std::visit(Overloaded{
                 [&](const Operation& op) { out.push_back(op); },
                 [&](const SetCells& e) { appendOperations(e.row, e.column, e.values, out); },
                 [&](const SetBlocks& e) {
                   for (const CellBlock& b : e.blocks) appendOperations(b.row, b.column, b.values, out);
                 },
                 [](const auto&) {},
             },
             value_);
  return out;
}

bool Edit::isStructural() const {
  // Defined by exclusion: a case added later counts as structural unless it is listed here.
  const Case c = kind();
  return c != Case::operation && c != Case::setCells && c != Case::setBlocks;
}

std::set<int64_t> Edit::touchedColumns() const {
  std::set<int64_t> out;
  std::visit(Overloaded{
                 [&](const Operation& op) { out.insert(op.column); },
                 [&](const SetCells& e) { insertTouched(e.column, e.values, out); },
                 [&](const SetBlocks& e) {
                   for (const CellBlock& b : e.blocks) insertTouched(b.column, b.values, out);
                 },
                 [](const auto&) {},
             },
             value_);
  return out;
}

std::optional<std::vector<int64_t>> Edit::indexMap(bool rows, int64_t count) const {
  if (count < 0) std::abort();  // a caller's fault, as a failed precondition
  using Result = std::optional<IndexMap>;
  // The generic lambdas deduce R from the case's type, so one lambda serves rows and columns, and
  // onAxis drops the edit when the other axis was asked for.
  const Result map = std::visit(
      Overloaded{
          [&]<bool R>(const Insert<R>& e) -> Result {
            return onAxis<R>(rows) ? Result(IndexMap::insertion(e.at, e.count)) : std::nullopt;
          },
          [&]<bool R>(const Delete<R>& e) -> Result {
            return onAxis<R>(rows) ? Result(IndexMap::deletion(e.indexes)) : std::nullopt;
          },
          [&]<bool R>(const Restore<R>& e) -> Result {
            return onAxis<R>(rows) ? Result(IndexMap::restoration(e.runs)) : std::nullopt;
          },
          [&]<bool R>(const Move<R>& e) -> Result {
            if (!onAxis<R>(rows)) return std::nullopt;
            // `back` plays no part in where positions land.
            return IndexMap::move(e.from, e.count, IndexMap::moveDestination(e.from, e.count, e.to));
          },
          [&](const RenameColumn&) -> Result {
            // Inserting no columns at 0 shifts nothing, yet gives the column axis a map instead of
            // an absent one.
            return rows ? std::nullopt : Result(IndexMap::insertion(0, 0));
          },
          [](const auto&) -> Result { return std::nullopt; },
      },
      value_);
  if (!map) return std::nullopt;
  // Writes the map out for positions 0 to count - 1: two rows inserted at 1 in a table of three
  // give 0, 3, 4, and deleting row 1 gives 0, -1, 1.
  return map->entries(count);
}

}  // namespace tsr
