#include "core/drafts/replacer.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/platform/file_io.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/overlay.h"
#include "core/foundation/log.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"

namespace tsr::Replacer {
namespace {

namespace fs = std::filesystem;

std::optional<FileIO::StatRecord> identityOf(const fs::path& path) {
  try {
    return FileIO::stat(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// The file a link points at, so that the link stays a link and its target is
// what is replaced; the path itself when it cannot be resolved (the checks
// below then fail on it as on any missing file).
fs::path resolved(const fs::path& original) {
  char buffer[PATH_MAX];
  if (systemCalls().realpath(original.c_str(), buffer)) return fs::path(buffer);
  return original;
}

// Removes the replacement folder on every way out, unless what it holds must
// be kept (an original that could not be put back).
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderGuard() {
    if (!kept_) FileIO::removeFolder(folder_);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool kept_ = false;
};

void changedWhileWritten(const std::string& name) {
  Log::logg("Replacer: " + name + " changed while the replacement was written");
}

// Gives the new file the original's permission bits and, where permitted,
// its owner, so that replacing never widens or narrows who can read it.
void adoptModeAndOwner(int fd, const fs::path& target) {
  SystemCalls& calls = systemCalls();
  struct stat model {};
  if (calls.stat(target.c_str(), &model) != 0) throw FileIO::failure("stat", "original", errno);
  if (calls.fchown(fd, model.st_uid, model.st_gid) != 0 && errno != EPERM) {
    throw FileIO::failure("fchown", "the new file", errno);
  }
  if (calls.fchmod(fd, model.st_mode & 07777) != 0) {
    throw FileIO::failure("fchmod", "the new file", errno);
  }
}

void writeNewFile(const fs::path& newFile, const fs::path& target,
                  const CSVWriter::Output& output) {
  SystemCalls& calls = systemCalls();
  const int fd = calls.open(newFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw FileIO::failure("open", "the new file", errno);
  try {
    adoptModeAndOwner(fd, target);
    CSVWriter::writeOutput(output, fd);
    FileIO::sync(fd, false, "file");
  } catch (...) {
    calls.close(fd);
    throw;
  }
  if (calls.close(fd) != 0) throw FileIO::failure("close", "the new file", errno);
}

// Exchanges the new file with the original and proves that what was moved
// aside is still the reviewed original; when another program changed it in
// the window, exchanges back. Where the file system has no exchange, the file
// layer's swap replaces it (no moved-aside file then remains to check).
void swapChecked(const fs::path& target, const fs::path& newFile,
                 const FileIO::StatRecord& identity, const std::string& name,
                 FolderGuard& folder) {
  SystemCalls& calls = systemCalls();
  if (calls.renameat2(AT_FDCWD, newFile.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    FileIO::swap(target, newFile);
    return;
  }
  struct stat aside {};
  if (calls.lstat(newFile.c_str(), &aside) == 0 && FileIO::StatRecord::of(aside) == identity) return;
  changedWhileWritten(name);
  if (calls.renameat2(AT_FDCWD, newFile.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // The changed original stands in the replacement folder: keep it there.
    folder.keep();
    throw FileIO::failure("renameat2", "the original back from " + newFile.string(), errno);
  }
  throw AppError::originalChanged();
}

}  // namespace

std::optional<std::string> replace(const fs::path& original, const CSVTable& table,
                                   const Overlay& overlay, const ReplaceConsent& consent,
                                   const DraftStore& store, const DraftID& draft) {
  const std::string name = original.filename().string();
  const fs::path target = resolved(original);
  if (int refusal = saveTargetError(target)) throw posixFileError("Replacer:", target, refusal);

  const std::optional<FileIO::StatRecord> identity = identityOf(target);
  const Fingerprint fingerprint = Fingerprint::of(target.string());
  if (!identity || fingerprint != consent.fingerprintSeen) {
    Log::logg("Replacer: " + name + " changed after consent");
    throw AppError::originalChanged();
  }
  if (summary(overlay) != consent.summarySeen ||
      (consent.editsDigest && *consent.editsDigest != editsDigest(overlay))) {
    Log::logg("Replacer: the changes differ from the reviewed ones");
    throw AppError::consentStale();
  }

  const CSVWriter::Output output = CSVWriter::output(table, overlay, consent.encoding, std::nullopt);
  const fs::path folderPath = FileIO::replacementFolder(target);
  FolderGuard folder(folderPath);
  const fs::path newFile = folderPath / target.filename();
  writeNewFile(newFile, target, output);

  const std::optional<FileIO::StatRecord> after = identityOf(target);
  if (!after || *after != *identity) {
    changedWhileWritten(name);
    throw AppError::originalChanged();
  }
  swapChecked(target, newFile, *identity, name, folder);
  FileIO::syncFile(target);
  std::optional<std::string> flushFailure = FileIO::flushFolder(target, false);

  try {
    dropEdits(store, draft);
  } catch (const AppError& e) {
    Log::logg("Replacer: draft " + draft.raw() + " not deleted after replace: " + e.description());
  } catch (const std::exception& e) {
    Log::logg("Replacer: draft " + draft.raw() + " not deleted after replace: " + e.what());
  }
  return flushFailure;
}

}  // namespace tsr::Replacer
