#pragma once

// The values of the row and column edits a host asks a document for.

#include <optional>
#include <string_view>

namespace tsr {

// Where a row or column edit came from; the raw value is telemetry's "via".
enum class TableEditVia { menu, contextMenu, drag, doubleClick };

std::string_view rawValue(TableEditVia via);
std::optional<TableEditVia> tableEditViaFromRawValue(std::string_view raw);

// Where inserted rows go, relative to the selected rows.
enum class RowSide { above, below };

// Where inserted columns go, relative to the selected columns.
enum class ColumnSide { left, right };

}  // namespace tsr
