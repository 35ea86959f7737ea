#pragma once

// The steps of a view (sort, filter, hide) in the order they apply, the chips
// shown for them above the grid, and the answer to a click on a chip.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
  static ViewStep filter(Filter filter) { return {std::move(filter)}; }
  static ViewStep hide(int64_t column) { return {Hide{column}}; }

  ViewOp op() const;

  bool operator==(const ViewStep&) const = default;
};

struct ViewChip {
  ViewOp op = ViewOp::sort;
  std::string label;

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
