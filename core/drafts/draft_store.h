#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/drafts/draft.h"
#include "core/foundation/app_error.h"

namespace tsr {

// applicationSupport/tsr/BASE-NAME for a name of 1 to 32 bytes of [a-z0-9-],
// else tsr/BASE-background when background, else tsr/BASE: the one rule by
// which the stores under Application Support (drafts, views) name folders.
// A name that breaks the rule is ignored, not cleaned.
std::filesystem::path supportFolder(const std::filesystem::path& applicationSupport,
                                    std::string_view base, bool background,
                                    const std::optional<std::string>& named);

namespace DraftsLocation {

// The drafts folder: supportFolder with the base "Drafts".
std::filesystem::path root(const std::filesystem::path& applicationSupport, bool background,
                           const std::optional<std::string>& named);

}  // namespace DraftsLocation

// The path with "." and ".." resolved by name, links kept, no trailing slash;
// a relative path is taken from the current folder.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The link-free absolute path that realpath gives, or the standardized path
// when realpath fails (the file is gone, say): how a file is told apart from
// a moved one.
std::filesystem::path realPath(const std::filesystem::path& path);

// Owns the drafts folder: one folder per draft, named by its id. Keeps no
// state; every operation works on the disk afresh, on the caller's thread,
// and may run beside others. Folders it makes (the root too) have mode 0700.
class DraftStore {
 public:
  using BaseCopyFailed = std::function<void(const AppError&)>;

  explicit DraftStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // A draft holding `base` as its base.csv. Throws AppError; a failure after
  // the folder was made removes the folder.
  Draft createUntitled(std::span<const uint8_t> base, std::optional<SheetSize> minimumSize) const;

  // A draft for the opened file: record first, then the base copy. A failed
  // base copy is handed to `baseCopyFailed` and the draft stays without one.
  // Throws AppError when the folder or the record cannot be made.
  Draft create(const std::filesystem::path& original, const Fingerprint& fingerprint,
               std::optional<std::vector<uint8_t>> bookmark,
               const BaseCopyFailed& baseCopyFailed) const;
  // The same without the base copy, which the caller makes with cloneBase
  // (off the main thread, where a copy takes time in proportion to the file).
  Draft createRecord(const std::filesystem::path& original, const Fingerprint& fingerprint,
                     std::optional<std::vector<uint8_t>> bookmark) const;
  // The record of a draft for an opened file: version 1, the standardized
  // path, not untitled, no minimum size, title lines known.
  static DraftInfo fileRecord(DraftID id, const std::filesystem::path& original,
                              const Fingerprint& fingerprint,
                              std::optional<std::vector<uint8_t>> bookmark, Date created);

  // The draft re-pointed at the original's new place; throws AppError.
  Draft moved(const Draft& draft, const std::filesystem::path& to,
              std::optional<std::vector<uint8_t>> bookmark) const;

  // Writes base.json into `folder`, making it first if needed; throws AppError.
  void writeInfo(const DraftInfo& info, const std::filesystem::path& folder) const;

  // Copies the original to `to` (a clone where the file system can) and proves
  // the copy equal to the fingerprint in size and modification date. Nothing
  // is left at `to` unless the copy is whole and proven. Only a regular file
  // is copied: anything else is refused unread (posix_EISDIR, posix_ENODEV).
  // A byte copy checks the current task's cancellation between its chunks and
  // stops with posix_ECANCELED, leaving nothing behind.
  [[nodiscard]] static std::optional<AppError> cloneBase(const std::filesystem::path& from,
                                           const std::filesystem::path& to,
                                           const Fingerprint& fingerprint);

  std::filesystem::path untitledBaseURL(const DraftID& id) const {
    return root_ / id.raw() / "base.csv";
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tsr
