#pragma once

// The sort icon of a column header: whether the view is sorted by that
// column and which way. It has no state of its own; the document reads it
// from the view's steps each time.

#include <array>
#include <optional>
#include <string_view>

namespace tsr {

enum class SortIconState { none, ascending, descending };

inline constexpr std::array<SortIconState, 3> kAllSortIconStates = {
    SortIconState::none, SortIconState::ascending, SortIconState::descending};

// "none", "ascending", "descending".
std::string_view rawValue(SortIconState state);
std::optional<SortIconState> sortIconStateFromRawValue(std::string_view raw);

}  // namespace tsr
