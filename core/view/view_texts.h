#pragma once

// The short texts a document shows for its view: chip labels (ViewChip),
// row counts (ViewState::countText), the selection summary and the summing
// text (SelectionSummary), and the date-order notice. Numbers follow the
// locale passed in; the words are fixed English.

#include <string>

#include "core/csv/column_type.h"

namespace tsr {

// "Dates read as day/month · switch", or month/day.
std::string noticeText(DateOrder order);

}  // namespace tsr
