#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/app_error.h"
#include "core/platform/file_manager.h"
#include "core/platform/unique_fd.h"

// The crash-safe file layer: every file the core writes goes through here. A
// function that fails throws AppError, always of the kind io. All functions
// run on any thread, several at once; callers serialize writes to one target.
namespace tsr::FileIO {

// What stat answers about a file; the replacer compares it before and after.
struct StatRecord {
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  static StatRecord of(const struct ::stat& st);
  bool operator==(const StatRecord&) const = default;
};

// Logs "op what: <system text>" (no subject: "op: <system text>") and returns
// the io error with that message and the cause op_ERRNO.
AppError failure(std::string_view operation, std::string_view subject, int errnoValue);

// Writes every byte: short writes continue, EINTR is retried.
void writeAll(const uint8_t* bytes, std::size_t count, int fd);
void writeAll(std::span<const uint8_t> data, int fd);

// Full (fsync) or barrier (fdatasync) sync; traces "full:label" or
// "barrier:label", or "fsync:label" after a barrier fallback.
void sync(int fd, bool barrier, std::string_view label);

// Appends a label to the sync trace when one is being recorded.
void trace(std::string_view label);
// Makes the sync trace present (and empty) until stopTrace, which returns it.
void startTrace();
std::vector<std::string> stopTrace();

// Flushes the folder holding `file` so that a new name in it survives a crash.
// Never fails: answers the cause of a failed flush, or nothing.
[[nodiscard]] std::optional<std::string> flushFolder(const std::filesystem::path& file, bool barrier);

// Writes `target` through the sibling "<name>.tmp": created fresh (`mode`
// less the umask), filled by `body`, fsync'ed, then renamed over the target.
// Readers see the old file or the whole new one. The folder is not flushed.
// A target that is not absent, a regular file or a symbolic link is refused
// before anything is made (posix_EISDIR, posix_ENODEV).
void atomicWrite(const std::filesystem::path& target, const std::function<void(int fd)>& body,
                 mode_t mode = 0644);
void atomicWrite(std::span<const uint8_t> data, const std::filesystem::path& target,
                 mode_t mode = 0644);

// Full sync of an existing file.
void syncFile(const std::filesystem::path& path);

StatRecord stat(const std::filesystem::path& path);

// A folder made to prepare one replacement in, for as long as the value
// lives: it holds the folder's lock, so no other replacement beside the same
// target takes it for one a killed process left, and dropping it removes the
// folder and everything in it (failures ignored).
class ReplacementFolder {
 public:
  ReplacementFolder(std::filesystem::path path, UniqueFd lock);
  ReplacementFolder(ReplacementFolder&& other) noexcept;
  ReplacementFolder& operator=(ReplacementFolder&&) = delete;
  ~ReplacementFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now, then lets the lock go; once only.
  void remove();
  // Leaves the folder and what it holds where no later replacement removes it
  // (renamed out of the replacement folders' names, or, where that fails,
  // locked until this process ends) and answers where it stands.
  std::filesystem::path keep();

 private:
  std::filesystem::path path_;
  UniqueFd lock_;
  bool done_ = false;
};

// A fresh folder on the target's file system to prepare its replacement in.
// Replacement folders beside the target that a killed process left are
// removed first.
ReplacementFolder replacementFolder(const std::filesystem::path& target);
// Removes the folder and everything in it; failures are ignored.
void removeFolder(const std::filesystem::path& folder);

// Swaps the finished `newFile` in over `target` atomically. When the swap
// fails half-way, the original is put back if its place is still free.
void swap(const std::filesystem::path& target, const std::filesystem::path& newFile);
// Where a failed swap left the original, when it says so.
std::optional<std::filesystem::path> originalItemLocation(const FileManagerError& error);
// The recovery half of swap: logs, puts the original back where it can,
// and returns the error to throw.
AppError swapFailed(const std::filesystem::path& target, const FileManagerError& error);

// Lets a test see the once-per-process skip line of flushFolder again.
void resetFolderFlushSkippedForTesting();

}  // namespace tsr::FileIO
