#pragma once

// Shared by the overlay tests: tables made from CSV text.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"

namespace tsr::testing {

// The indexed table of a CSV text under the given header layout.
CSVTable tableOf(std::string_view text, int64_t titles, bool hasHeader);

// A text of a header row h0, h1, ... and rows of cells "r<i>c<j>".
std::string gridText(int64_t rows, int64_t columns);

// One random edit of the overlay: a cell set, rows inserted, deleted or
// moved, a column inserted or deleted. Gives the edit that undoes it; a
// refused edit changes nothing and gives none.
std::optional<Edit> randomEdit(Overlay& overlay, const CSVTable& table, std::mt19937& random);

}  // namespace tsr::testing
