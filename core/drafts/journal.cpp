/*
 * Appends edits to a line-based journal and reads them back after crashes or damage. Both a writer
 * and a repairing reader open the file, take an exclusive flock and then check that the path still
 * names the locked file, starting over if it was replaced. A writer first cuts an unfinished last
 * line, then writes and syncs its own. A reader decodes without the lock and takes it only when a
 * whole line fails, to move the undecodable tail to a rejected file and cut the journal there.
 */
#include "core/drafts/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "core/platform/file_io.h"
#include "core/platform/file_error.h"
#include "core/drafts/journal_line.h"
#include "core/platform/whole_file.h"
#include "core/foundation/log.h"
#include "core/foundation/utf8.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJournal = "journal";
constexpr int64_t kScanBlock = 4096;
// A journal that keeps being replaced under a writer is given up after this
// many fresh opens rather than chased for ever.
constexpr int kReopenLimit = 64;

void lockExclusive(UniqueFd& fd) {
  while (systemCalls().flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because closing the descriptor may change errno.
    int error = errno;
    fd.close();
    throw FileIO::failure("flock", kJournal, error);
  }
}

enum class Standing { same, gone, replaced };

// Whether the locked descriptor is still the file at the path: a delete or a
// dropped draft may have unlinked it between the open and the lock, and a line
// written there would be lost while reported as done.
Standing standingOf(int fd, const fs::path& path) {
  SystemCalls& calls = systemCalls();
  struct stat held {};
  if (calls.fstat(fd, &held) != 0) throw FileIO::failure("fstat", kJournal, errno);
  struct stat named {};
  if (calls.stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return Standing::gone;
    throw FileIO::failure("stat", kJournal, errno);
  }
  if (held.st_nlink == 0) return Standing::gone;
  // Inode numbers are unique only within one device, so both values must match.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Standing::same
                                                                   : Standing::replaced;
}

// Uses lstat, so a symbolic link counts as present even when its target is missing. Every failure
// counts as absent, which costs appendLine no more than an extra folder flush.
bool standsAt(const fs::path& path) {
  struct stat st {};
  return systemCalls().lstat(path.c_str(), &st) == 0;
}

AppError readFailed(int error) {
  return loggedIOError("journal: read failed", fileManagerError(error, true));
}

std::string utcStamp() {
  time_t now = time(nullptr);
  struct tm parts {};
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Takes the lines by value so that the edits and layouts can be moved out. setAside is 0 when this
// read cut nothing.
JournalRead resultOf(DecodedLines decoded, int64_t setAside) {
  return JournalRead{std::move(decoded.edits), std::move(decoded.layouts), setAside};
}

}  // namespace

void Journal::append(const Operation& operation) const { appendLine(journalLine(operation), path_); }

void Journal::append(const Edit& edit) const { appendLine(journalLine(edit), path_); }

void Journal::append(const Edit& edit, const std::optional<HeaderLayout>& layout) const {
  appendLine(layout ? journalLine(edit, *layout) : journalLine(edit), path_);
}

std::vector<Operation> Journal::operations() const {
  std::vector<Operation> result;
  // This goes through readJournal, so although the method is const, it may repair the file on disk
  // and leave a rejected file beside it.
  for (const Edit& edit : readJournal(path_).edits) {
    std::vector<Operation> operations = edit.cellOperations();
    result.insert(result.end(), std::make_move_iterator(operations.begin()),
                  std::make_move_iterator(operations.end()));
  }
  return result;
}

void Journal::appendLine(std::string_view line, const fs::path& to) {
  // Replay parses every line as JSON, which holds only UTF-8: a line with
  // text that is not would be set aside after it was acknowledged.
  if (!isValidUTF8(line)) throw AppError::outOfRange(AppError::Refusal::notText);
  SystemCalls& calls = systemCalls();
  for (int attempt = 0;; ++attempt) {
    // Asked before the open, since O_CREAT makes the file exist. It decides whether the folder
    // needs a flush below.
    const bool existed = standsAt(to);
    // Never through a link: the journal is always a plain file of the draft.
    UniqueFd fd(calls.open(to.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                             0644));
    if (fd.get() < 0) throw FileIO::failure("open", kJournal, errno);
    lockExclusive(fd);
    // Both gone and replaced lead to a fresh open, which creates the file again if the path is
    // empty.
    if (standingOf(fd.get(), to) != Standing::same) {
      if (attempt + 1 >= kReopenLimit) throw FileIO::failure("open", kJournal, ESTALE);
      continue;
    }
    // Without this the new line would be glued to the torn fragment, and the two together would
    // read as one damaged line.
    cutTornLastLine(fd.get());
    // No newline is added here. The line must bring its own, or the next append would cut it as
    // torn.
    FileIO::writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size(), fd.get());
    // The append counts as done only once the sync has succeeded.
    FileIO::sync(fd.get(), true, kJournal);
    if (!existed) {
      // A new file also needs its folder entry on disk. A failure is only logged here, as the line
      // itself is already written and synced.
      if (auto cause = FileIO::flushFolder(to, true)) {
        Log::logg("journal: the folder flush after its creation failed: " + *cause);
      }
    }
    return;
  }
}

// Searches backwards in blocks of 4096 bytes for the last newline. For "a\nbc" it is at 1, so the
// length becomes 2 and "bc" goes. The caller must hold the lock, or another writer's half-written
// line could be cut.
void Journal::cutTornLastLine(int fd) {
  SystemCalls& calls = systemCalls();
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) throw FileIO::failure("fstat", kJournal, errno);
  const int64_t size = st.st_size;
  if (size == 0) return;
  char last = 0;
  if (calls.pread(fd, &last, 1, size - 1) != 1) throw FileIO::failure("pread", kJournal, errno);
  if (last == '\n') return;

  // Stays 0 when there is no newline at all, and then the whole file is cut.
  int64_t length = 0;
  std::string block(kScanBlock, '\0');
  for (int64_t at = size; at > 0;) {
    const int64_t count = std::min(at, kScanBlock);
    at -= count;
    ssize_t n = calls.pread(fd, block.data(), static_cast<size_t>(count), at);
    // A short read sets no errno, so it is reported as EIO.
    if (n != count) throw FileIO::failure("pread", kJournal, n < 0 ? errno : EIO);
    auto newline = std::string_view(block.data(), static_cast<size_t>(count)).rfind('\n');
    if (newline != std::string_view::npos) {
      length = at + static_cast<int64_t>(newline) + 1;
      break;
    }
  }
  if (calls.ftruncate(fd, length) != 0) throw FileIO::failure("ftruncate", kJournal, errno);
  Log::logg("journal: cut a torn last line of " + std::to_string(size - length) +
            " bytes before appending");
}

DecodedLines Journal::decodeLines(std::string_view data) {
  DecodedLines result;
  size_t at = 0;
  int64_t lineNumber = 0;
  for (;;) {
    size_t newline = data.find('\n', at);
    if (newline == std::string_view::npos) {
      // A last line without a newline is an append that never finished. It leaves complete true,
      // so it alone triggers no repair; the next append cuts it.
      if (at < data.size()) {
        Log::logg("journal: skipped a torn last line of " + std::to_string(data.size() - at) +
                  " bytes");
      }
      return result;
    }
    ++lineNumber;
    try {
      JournalLine line = JournalLine::decode(data.substr(at, newline - at));
      result.edits.push_back(std::move(line.edit));
      // Pushed for every edit, even without a layout, to keep both vectors at the same positions.
      result.layouts.push_back(line.layout);
    } catch (const JournalDecodeError& error) {
      Log::logg("journal: line " + std::to_string(lineNumber) +
                " does not decode: " + error.what());
      // Decoding stops at the start of the bad line, and later lines are not tried even if they
      // would decode.
      result.offset = static_cast<int64_t>(at);
      result.complete = false;
      return result;
    }
    at = newline + 1;
  }
}

void Journal::writeRejected(std::string_view bytes, const fs::path& beside) {
  SystemCalls& calls = systemCalls();
  const fs::path target = beside.parent_path() / ("rejected-" + utcStamp() + ".jsonl");
  // The stamp has whole seconds, so two repairs in the same second share a name. O_APPEND then
  // keeps the lines of both.
  UniqueFd fd(calls.open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                           0644));
  if (fd.get() < 0) throw FileIO::failure("open", "rejected journal lines", errno);
  FileIO::writeAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fd.get());
  FileIO::sync(fd.get(), true, "rejected");
  fd.close();
  // The journal is cut right after this: the new name must survive a power
  // cut first, or the lines in between would be nowhere.
  if (auto cause = FileIO::flushFolder(target, true)) {
    // Throwing here stops readJournal before its cut, so the lines are still in the journal.
    throw AppError::io("the folder of the rejected journal lines could not be synced", *cause);
  }
}

JournalRead Journal::readJournal(const fs::path& at) {
  SystemCalls& calls = systemCalls();
  for (int attempt = 0;; ++attempt) {
    std::string data;
    {
      UniqueFd fd(calls.open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        throw readFailed(errno);
      }
      if (int error = readWhole(fd.get(), data)) throw readFailed(error);
    }
    // An intact journal is returned from this pass, without a lock or write access.
    DecodedLines decoded = decodeLines(data);
    if (decoded.complete) return resultOf(std::move(decoded), 0);

    // Opened for writing because ftruncate needs it, and without O_CREAT so that a missing journal
    // stays missing.
    UniqueFd fd(calls.open(at.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
      if (errno == ENOENT) return {};
      throw FileIO::failure("open", kJournal, errno);
    }
    lockExclusive(fd);
    Standing standing = standingOf(fd.get(), at);
    if (standing == Standing::gone) return {};
    if (standing == Standing::replaced) {
      if (attempt + 1 >= kReopenLimit) throw FileIO::failure("open", kJournal, ESTALE);
      continue;
    }
    // Read again through the locked descriptor: an append may have completed
    // since the first pass, and the cut below goes through this descriptor.
    if (int error = readWhole(fd.get(), data)) {
      fd.close();
      throw readFailed(error);
    }
    decoded = decodeLines(data);
    // The second pass can succeed where the first failed, for example when another process
    // repaired the journal before this one got the lock.
    if (decoded.complete) return resultOf(std::move(decoded), 0);

    std::string_view moved = std::string_view(data).substr(static_cast<size_t>(decoded.offset));
    // The copy must be on disk before the cut. A crash between the two leaves the lines in both
    // files, and the next read moves them again.
    writeRejected(moved, at);
    if (calls.ftruncate(fd.get(), decoded.offset) != 0) {
      throw FileIO::failure("ftruncate", kJournal, errno);
    }
    FileIO::sync(fd.get(), true, kJournal);
    // Counts newlines, so a torn fragment at the end is moved but not counted: "x\ny\nz" counts as
    // 2.
    int64_t lines = std::count(moved.begin(), moved.end(), '\n');
    Log::logg("journal: moved " + std::to_string(lines) +
              " lines that do not decode to a rejected file");
    return resultOf(std::move(decoded), lines);
  }
}

}  // namespace tsr
