/*
 * Writes a table to a new or existing path so that the target changes only once the complete file
 * has been synced. saveAs refuses unsuitable targets, claims the path with createIfAbsent, and
 * fills a file in a replacement folder through writeNewFile. It then renames that file over its
 * own placeholder, or swaps it with the file already there. Whether the placeholder was created
 * here decides both the last step and what a failure may unlink.
 */
#include "core/drafts/save_as.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "core/drafts/csv_writer.h"
#include "core/platform/file_io.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"

namespace tsr::FileIO {

namespace {

namespace fs = std::filesystem;

// With O_EXCL the open fails with EEXIST when anything has the name, even a dangling symbolic
// link, so no existing file is opened or truncated.
constexpr int kExclusiveCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

// Writes and fully syncs an open new file, then closes it; the descriptor is
// closed on every path.
void fillAndClose(const CSVWriter::Output& output, int fd) {
  SystemCalls& calls = systemCalls();
  try {
    CSVWriter::writeOutput(output, fd);
    sync(fd, false, "file");
  } catch (...) {
    // The result of this close is ignored so that the first failure is the one reported.
    calls.close(fd);
    throw;
  }
  if (calls.close(fd) != 0) throw failure("close", "the new file", errno);
}

}  // namespace

bool createIfAbsent(const fs::path& target) {
  SystemCalls& calls = systemCalls();
  int fd = calls.open(target.c_str(), kExclusiveCreate, 0644);
  if (fd >= 0) {
    calls.close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  throw failure("open", "the save as target", errno);
}

void writeNewFile(const CSVWriter::Output& output, const fs::path& path, mode_t mode) {
  int fd = systemCalls().open(path.c_str(), kExclusiveCreate, mode);
  if (fd < 0) throw failure("open", "the new file", errno);
  fillAndClose(output, fd);
}

std::optional<std::string> saveAs(const CSVTable& table, const Overlay& overlay,
                                  const fs::path& target, std::optional<Dialect::Encoding> encoding,
                                  std::optional<uint8_t> delimiter) {
  return saveAs(CSVWriter::output(table, overlay, encoding, delimiter), target);
}

std::optional<std::string> saveAs(const CSVWriter::Output& output, const fs::path& target) {
  SystemCalls& calls = systemCalls();
  // A folder, pipe or device at the target would be swapped out and removed.
  if (int refusal = saveTargetError(target)) throw posixFileError("FileIO.saveAs", target, refusal);
  // Only a placeholder made by this call may be unlinked on failure; when this is false, the path
  // holds the user's earlier file.
  const bool created = createIfAbsent(target);
  std::optional<ReplacementFolder> folder;
  try {
    folder.emplace(replacementFolder(target));
  } catch (...) {
    if (created) calls.unlink(target.c_str());
    throw;
  }
  try {
    const fs::path file = folder->path() / target.filename();
    writeNewFile(output, file, 0644);
    if (created) {
      if (calls.rename(file.c_str(), target.c_str()) != 0) {
        throw failure("rename", "the save as file", errno);
      }
    } else {
      // After the swap the earlier file lies in the replacement folder and goes away with it
      // below.
      swap(target, file);
    }
  } catch (...) {
    folder->remove();
    if (created) calls.unlink(target.c_str());
    throw;
  }
  folder->remove();
  // The new file already stands at the target here, outside the try, so nothing from this point on
  // undoes the save.
  syncFile(target);
  return flushFolder(target, false);
}

bool liesInside(const std::filesystem::path& target, const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::weakly_canonical(target, error);
  if (error) return false;
  const std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  // Compares whole path components, so /a/bc is not inside /a/b, while /a/b itself and /a/b/c are.
  auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return rootEnd == root.end();
}

}  // namespace tsr::FileIO
