#pragma once

// The steps of a view (sort, filter, hide) in the order they apply, the chips
// shown for them above the grid, and the answer to a click on a chip.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/view/filter.h"

namespace tsr {

enum class ViewOp { sort, filter, hide };

// "sort", "filter", "hide".
std::string_view rawValue(ViewOp op);
std::optional<ViewOp> viewOpFromRawValue(std::string_view raw);

// Where a view operation came from, for telemetry.
enum class ViewSource { header, chip, undo, headerIcon };

// "header", "chip", "undo", "header_icon".
std::string_view rawValue(ViewSource source);
std::optional<ViewSource> viewSourceFromRawValue(std::string_view raw);

struct ViewStep {
  struct Sort {
    int64_t column = 0;
    bool ascending = true;
    bool operator==(const Sort&) const = default;
  };
  struct Hide {
    int64_t column = 0;
    bool operator==(const Hide&) const = default;
  };

  std::variant<Sort, Filter, Hide> step;

  static ViewStep sort(int64_t column, bool ascending) { return {Sort{column, ascending}}; }
  // Out of line: g++ 12 inlining the nested variant's move warns of an
  // uninitialized condition that is never read.
  static ViewStep filter(Filter filter);
  static ViewStep hide(int64_t column) { return {Hide{column}}; }

  ViewOp op() const;

  bool operator==(const ViewStep&) const = default;
};

struct ViewChip {
  ViewOp op = ViewOp::sort;
  std::string label;

  // The document's order of a values filter's texts on its column (the set
  // itself has none).
  using ValueOrder = std::function<std::vector<std::string>(const std::vector<std::string>& values, int64_t column)>;

  // The chip text of a step: "name ↑", "Hidden: name", "name = pear",
  // "name 1 to 9", "name: a, b", "name: 3 values".
  static std::string labelFor(const ViewStep& step, const std::vector<std::string>& names,
                              const ValueOrder& valueOrder);
  // The name in the list, else "Column " and the index plus one.
  static std::string columnName(int64_t column, const std::vector<std::string>& names);

  bool operator==(const ViewChip&) const = default;
};

// What a click on a chip did.
struct ChipAction {
  struct EditFilter {  // open the filter editor on this filter
    Filter filter;
    bool operator==(const EditFilter&) const = default;
  };
  struct Flipped {  // a sort chip changed direction
    bool operator==(const Flipped&) const = default;
  };
  struct Shown {  // a hide chip was removed, its column shows again
    bool operator==(const Shown&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };

  std::variant<EditFilter, Flipped, Shown, None> action;

  bool operator==(const ChipAction&) const = default;
};

}  // namespace tsr
