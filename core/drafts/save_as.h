#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer_output.h"
#include "core/csv/dialect.h"
#include "core/drafts/overlay.h"

// Saving under a new name never leaves a half-written file: the finished file
// is made and synced in a replacement folder beside the target, then renamed
// onto a target it has just claimed or swapped with the one that was there.
namespace tsr::FileIO {

// Claims the target with an exclusive create (mode 0644): true when created
// now, false when something is there already (left untouched).
bool createIfAbsent(const std::filesystem::path& target);

// Creates the file exclusively with `mode`, writes the output and syncs it.
// Nothing is unlinked on failure: the caller removes its replacement folder.
void writeNewFile(const CSVWriter::Output& output, const std::filesystem::path& path, mode_t mode);

// The save-as flow. The writer's own errors (notIndexed, notEncodable) pass
// through before anything is created; every other failure is io and leaves
// neither a placeholder nor a replacement folder. The target must be absent,
// a regular file or a symbolic link: anything else is refused untouched
// (posix_EISDIR, posix_ENODEV). Returns the cause of a
// failed folder flush, which does not fail the save.
[[nodiscard]] std::optional<std::string> saveAs(const CSVTable& table, const Overlay& overlay,
                                  const std::filesystem::path& target,
                                  std::optional<Dialect::Encoding> encoding,
                                  std::optional<uint8_t> delimiter);

// Whether the target is the folder or lies below it, links followed as far
// as they exist; false when either cannot be resolved. A save into a folder
// the caller is about to drop or rewrite must be refused before writing.
bool liesInside(const std::filesystem::path& target, const std::filesystem::path& folder);

// Steps after the output is built: check the target, claim it, write in the
// replacement folder, rename or swap, sync, flush.
[[nodiscard]] std::optional<std::string> saveAs(const CSVWriter::Output& output,
                                  const std::filesystem::path& target);

}  // namespace tsr::FileIO
