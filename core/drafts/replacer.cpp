#include "core/drafts/replacer.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/platform/file_io.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/overlay.h"
#include "core/foundation/cancel_token.h"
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
                 FileIO::ReplacementFolder& folder) {
  SystemCalls& calls = systemCalls();
  if (calls.renameat2(AT_FDCWD, newFile.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    FileIO::swap(target, newFile);
    return;
  }
  struct stat aside {};
  if (calls.lstat(newFile.c_str(), &aside) == 0 && FileIO::StatRecord::of(aside) == identity) return;
  changedWhileWritten(name);
  if (calls.renameat2(AT_FDCWD, newFile.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // The changed original stands in the replacement folder: keep it there.
    const fs::path kept = folder.keep() / newFile.filename();
    throw FileIO::failure("renameat2", "the original back from " + kept.string(), error);
  }
  throw AppError::originalChanged();
}

// The original's fingerprint, taken on a thread of its own: not the pool's,
// which may be the one the replace runs on and must not wait for itself.
// Stopping it answers nothing, unless the hash failed before it read.
class HashBeside {
 public:
  explicit HashBeside(const fs::path& target)
      : thread_([this, path = target.string()] { run(path); }) {}
  ~HashBeside() {
    if (!thread_.joinable()) return;
    stop();
    thread_.join();
  }
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;

  void stop() { cancel_.cancel(); }
  // Waits for the hash; rethrows its failure.
  std::optional<Fingerprint> wait() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return fingerprint_;
  }

 private:
  void run(const std::string& path) {
    // A token of its own: only stop() ends the hash early, never the task
    // that runs the replace.
    CancelScope scope(cancel_);
    try {
      fingerprint_ = Fingerprint::of(path, true);
    } catch (const CancellationError&) {
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  CancelToken cancel_ = CancelToken::make();
  std::optional<Fingerprint> fingerprint_;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the fields it writes exist
};

FileStamp stampOf(const FileIO::StatRecord& identity) {
  return FileStamp{identity.size,
                   Date::fromTimespec(timespec{static_cast<time_t>(identity.modifiedSeconds),
                                               static_cast<long>(identity.modifiedNanoseconds)})};
}

bool changesDiffer(const Overlay& overlay, const ReplaceConsent& consent) {
  return summary(overlay) != consent.summarySeen ||
         (consent.editsDigest && *consent.editsDigest != editsDigest(overlay));
}

// The refusals, in their order: the original first, then the edits.
void checkConsent(const std::optional<FileIO::StatRecord>& identity,
                  const std::optional<Fingerprint>& fingerprint, bool changesDiffered,
                  const ReplaceConsent& consent, const std::string& name) {
  if (!identity || !fingerprint || *fingerprint != consent.fingerprintSeen) {
    Log::logg("Replacer: " + name + " changed after consent");
    throw AppError::originalChanged();
  }
  if (changesDiffered) {
    Log::logg("Replacer: the changes differ from the reviewed ones");
    throw AppError::consentStale();
  }
}

FileIO::ReplacementFolder writeReplacement(const fs::path& target, const CSVTable& table,
                                           const Overlay& overlay,
                                           const ReplaceConsent& consent) {
  const CSVWriter::Output output = CSVWriter::output(table, overlay, consent.encoding, std::nullopt);
  FileIO::ReplacementFolder folder = FileIO::replacementFolder(target);
  writeNewFile(folder.path() / target.filename(), target, output);
  return folder;
}

}  // namespace

std::optional<std::string> replace(const fs::path& original, const CSVTable& table,
                                   const Overlay& overlay, const ReplaceConsent& consent,
                                   const DraftStore& store, const DraftID& draft,
                                   Hashing hashing) {
  const std::string name = original.filename().string();
  const fs::path target = resolved(original);
  if (int refusal = saveTargetError(target)) throw posixFileError("Replacer:", target, refusal);

  const std::optional<FileIO::StatRecord> identity = identityOf(target);
  std::optional<FileIO::ReplacementFolder> folder;
  if (hashing == Hashing::beforeWriting) {
    const Fingerprint fingerprint = Fingerprint::of(target.string());
    checkConsent(identity, fingerprint, changesDiffer(overlay, consent), consent, name);
    folder.emplace(writeReplacement(target, table, overlay, consent));
  } else {
    HashBeside hash(target);
    // No new file where a refusal is certain without the digest: a size or
    // date that differs (the hash stops), a missing original, or edits other
    // than the reviewed ones (the digest still decides which refusal wins).
    const bool stampDiffers = identity && stampOf(*identity) != consent.fingerprintSeen.stamp();
    if (stampDiffers) hash.stop();
    const bool changesDiffered = changesDiffer(overlay, consent);
    std::exception_ptr writeFailure;
    if (identity && !stampDiffers && !changesDiffered) {
      try {
        folder.emplace(writeReplacement(target, table, overlay, consent));
      } catch (...) {
        writeFailure = std::current_exception();
      }
    }
    std::optional<Fingerprint> fingerprint = hash.wait();
    if (stampDiffers) fingerprint.reset();
    checkConsent(identity, fingerprint, changesDiffered, consent, name);
    if (writeFailure) std::rethrow_exception(writeFailure);
  }
  const fs::path newFile = folder->path() / target.filename();

  const std::optional<FileIO::StatRecord> after = identityOf(target);
  if (!after || *after != *identity) {
    changedWhileWritten(name);
    throw AppError::originalChanged();
  }
  swapChecked(target, newFile, *identity, name, *folder);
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
