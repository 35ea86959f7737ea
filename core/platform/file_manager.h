#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/platform_error.h"
#include "core/platform/unique_fd.h"

namespace tsr {

// A failed file-manager operation: a Cocoa-domain error whose underlying error
// is the POSIX one, and, for a replacement that stopped half-way, where the
// original item was left.
struct FileManagerError {
  PlatformError error;
  std::optional<std::filesystem::path> originalItemLocation;
};

// The start of the name of every folder itemReplacementDirectory makes.
inline constexpr std::string_view kReplacementFolderPrefix = ".tsr-replace-";

// A fresh folder (mode 0700) beside `target`, on its file system, in which a
// replacement for it is prepared. Its path is stored in `folder`, and `lock`
// holds it open under an exclusive flock for as long as the caller keeps the
// descriptor: a locked folder is never taken for an abandoned one. (Where the
// file system has no flock the folder stays unlocked; no sweep can lock it
// there either.)
[[nodiscard]] std::optional<FileManagerError> itemReplacementDirectory(const std::filesystem::path& target,
                                                         std::filesystem::path& folder,
                                                         UniqueFd& lock);

// Removes the replacement folders beside `target` whose lock can be taken:
// the process that made them was killed before it removed them. An entry that
// is a link, no folder, another user's or locked is left alone, and nothing
// inside is followed through a link. Answers the names removed; failures are
// ignored.
std::vector<std::string> removeAbandonedReplacementFolders(const std::filesystem::path& target);

// Removes one entry of an open folder: a link, whatever it points at, is
// unlinked itself; a folder is opened without following and emptied first.
// An entry already gone is no failure. The errno of the first failure, or 0.
[[nodiscard]] int removeEntryAt(int folderFd, const std::string& name);
// Removes everything the open folder holds, as removeEntryAt does.
[[nodiscard]] int removeContentsAt(int folderFd);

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
