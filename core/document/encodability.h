#pragma once

// Whether edited text can be written in a file's encoding; only
// windows-1252 can refuse. Pure; any thread.

#include <string_view>

#include "core/csv/dialect.h"
#include "core/drafts/overlay.h"
#include "core/drafts/row_store.h"

namespace tsr {

bool textEncodable(std::string_view text, Dialect::Encoding encoding);
bool cellsEncodable(const CellRow& cells, Dialect::Encoding encoding);
// Every edited cell, title cell and column name.
bool editsEncodable(const Overlay& overlay, Dialect::Encoding encoding);

}  // namespace tsr
