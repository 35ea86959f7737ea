#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer_output.h"
#include "core/csv/dialect.h"
#include "core/drafts/overlay.h"
#include "core/platform/byte_buffer.h"

// Turns a table under its overlay of edits back into the bytes of a CSV file,
// in its own dialect or another encoding or delimiter, rewriting as little as
// it can: unedited records are ranges of the original, an unchanged file is
// one range. A written file's sniffed delimiter is the one it was written
// with: where a value holding another delimiter the sniffer tries would win,
// such values are quoted, and so are the copied records the sniffer reads.
// Pure functions of their arguments; any thread, several at once.
namespace tsr::CSVWriter {

// Throws AppError notIndexed for a table that does not hold every record,
// notEncodable(row, column) for a value windows-1252 cannot hold, and
// outOfRange(delimiter) for a delimiter the file could not be read back with
// (see Dialect::kDelimiters); nothing is planned then. An absent encoding keeps the file's encoding and mark, an
// absent delimiter the dialect's.
Output output(const CSVTable& table, const Overlay& overlay,
              std::optional<Dialect::Encoding> encoding, std::optional<uint8_t> delimiter);

// output() with no delimiter, flattened.
Bytes data(const CSVTable& table, const Overlay& overlay,
           std::optional<Dialect::Encoding> encoding);

// output() with no delimiter, written by the atomic write: the target holds
// the whole new content or its old content.
void write(const CSVTable& table, const Overlay& overlay, const std::filesystem::path& target,
           std::optional<Dialect::Encoding> encoding);

// Writes every piece of an output to the descriptor, original ranges straight
// from the source, encoded pieces in bounded steps. Throws AppError io.
void writeOutput(const Output& output, int fd);

bool encodableInWindows1252(std::string_view text);

// The delimiter a file extension asks for: csv the comma, tsv or tab the tab
// (any case); none for any other.
std::optional<uint8_t> delimiter(std::string_view forExtension);

}  // namespace tsr::CSVWriter
