#pragma once

#include <filesystem>
#include <optional>

#include "core/foundation/platform_error.h"

namespace tsr {

// A failed file-manager operation: a Cocoa-domain error whose underlying error
// is the POSIX one, and, for a replacement that stopped half-way, where the
// original item was left.
struct FileManagerError {
  PlatformError error;
  std::optional<std::filesystem::path> originalItemLocation;
};

// A fresh folder (mode 0700) beside `target`, on its file system, in which a
// replacement for it is prepared. Its path is stored in `folder`.
[[nodiscard]] std::optional<FileManagerError> itemReplacementDirectory(const std::filesystem::path& target,
                                                         std::filesystem::path& folder);

// Puts the item at `replacement` in place of the item at `original` in one
// atomic step and keeps no backup. The new item first takes the original's
// mode and, where permitted, its owner. A missing original is a failure, and
// so is one that is neither a regular file nor a symbolic link.
[[nodiscard]] std::optional<FileManagerError> replaceItem(const std::filesystem::path& original,
                                            const std::filesystem::path& replacement);

// Moves an item to a path where nothing stands; an item there is a failure.
[[nodiscard]] std::optional<FileManagerError> moveItem(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Removes the item and, for a folder, everything in it; links are removed,
// never followed.
[[nodiscard]] std::optional<FileManagerError> removeItem(const std::filesystem::path& item);

// Makes the folder and every missing folder above it with mode 0700; the
// errno of the first failure, or 0. An existing folder is fine.
[[nodiscard]] int createFolders(const std::filesystem::path& folder);

// Whether anything (a dangling link included) stands at `path`.
bool itemExists(const std::filesystem::path& path);

}  // namespace tsr
