#pragma once

// Shared by the writer tests: tables of byte strings in any encoding, an
// independent UTF-16 encoder, and the writer's result as text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer_output.h"
#include "core/drafts/edit.h"
#include "core/drafts/overlay.h"
#include "core/foundation/app_error.h"
#include "support/thrown_error.h"

namespace tsr::testing {

// The AppError an action throws (a test failure when none).

// The indexed table of raw file bytes (the layout the file was detected with).
CSVTable tableOfBytes(std::string_view bytes);
// The same under a chosen header layout.
CSVTable tableOfBytes(std::string_view bytes, int64_t titles, bool hasHeader);

// UTF-8 text as UTF-16 code units, written little- or big-endian.
std::string utf16(std::string_view utf8, bool bigEndian);

// The content of an output as one string.
std::string contentOf(const CSVWriter::Output& output);

// An overlay with the edits applied in order to an empty one.
Overlay overlayOf(const CSVTable& table, std::initializer_list<Edit> edits);

}  // namespace tsr::testing
