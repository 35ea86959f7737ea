/*
 * Builds draft folders on disk and keeps their two main files, base.json and base.csv, whole. The
 * create and move operations fill in a DraftInfo and pass it to writeRecordFile, which swaps the
 * new record in by a rename. For an opened file the record is written first and cloneBase then
 * copies the original beside it; an untitled draft writes its base first, since its fingerprint is
 * taken from that file. The path helpers at the top decide where folders lie and how an original's
 * path is spelled in the record.
 */
#include "core/drafts/draft_store.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <vector>

#include "core/platform/file_io.h"
#include "core/platform/file_error.h"
#include "core/foundation/app_events.h"
#include "core/foundation/cancel_token.h"
#include "core/platform/file_manager.h"
#include "core/foundation/log.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"
#include "core/platform/uuid.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseCopy = "the draft's base copy";
// 1 << 20 is 1,048,576 bytes, the buffer of the copy by hand; that loop looks for a stop once per
// buffer.
constexpr size_t kCopyBuffer = 1 << 20;
// Small enough that a stop is seen within milliseconds, large enough that
// the calls cost nothing beside the bytes.
constexpr size_t kCopyChunk = 16 << 20;

bool stopAsked() { return currentCancel().isCancelled(); }

// base.json goes through a name of its own for each write, so that two
// processes writing one draft's record never fill the same temporary file;
// the last rename wins whole.
void writeRecordFile(const std::string& bytes, const fs::path& folder) {
  const fs::path target = folder / "base.json";
  const fs::path own = folder / ("base.json." + newUUIDString());
  FileIO::atomicWrite(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size()),
                      own);
  // Both names lie in the same folder, so the rename stays within one file system and readers see
  // either the old record or the new one.
  if (systemCalls().rename(own.c_str(), target.c_str()) != 0) {
    // The errno is saved first because the unlink may overwrite it.
    int error = errno;
    systemCalls().unlink(own.c_str());
    throw FileIO::failure("rename", "base.json", error);
  }
  (void)FileIO::flushFolder(target, false);
}

// Errors that mean this way of copying is not available here, so the next way is worth trying.
// Others, such as a full disk, would hit the next way too and are returned to the caller.
bool copyUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
         error == ENOSYS || error == EBADF;
}

// Copies every byte from src to dst; the errno of a failure, or 0.
int copyBytes(int src, int dst) {
  SystemCalls& calls = systemCalls();
  // A clone shares the source's blocks and takes the whole file in one call, so it is tried before
  // any loop.
  if (calls.ficlone(dst, src) == 0) return 0;
  if (!copyUnsupported(errno)) return errno;
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    if (stopAsked()) return ECANCELED;
    // The kernel advances `in` and `out` itself, and with offsets passed in it leaves the
    // descriptors' own positions alone. That is why the loop adds nothing, and why the write calls
    // further down still start at byte 0 of dst.
    ssize_t n = calls.copyFileRange(src, &in, dst, &out, kCopyChunk, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Falling back is allowed only before the first byte: with `in` at 0 the copy by hand starts
    // from a clean beginning. The same error after some chunks is returned as a failure.
    if (in == 0 && copyUnsupported(errno)) break;
    return errno;
  }
  // Across file systems the kernel may refuse to copy: copy by hand.
  std::vector<uint8_t> buffer(kCopyBuffer);
  for (;;) {
    if (stopAsked()) return ECANCELED;
    ssize_t n = calls.pread(src, buffer.data(), buffer.size(), in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    size_t written = 0;
    // A write may take fewer bytes than asked: of 1,048,576 read, a first write of 1,000,000
    // leaves 48,576 for the next round.
    while (written < static_cast<size_t>(n)) {
      ssize_t w = calls.write(dst, buffer.data() + written, static_cast<size_t>(n) - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += static_cast<size_t>(w);
    }
    in += n;
  }
}

// Size and modification time to the nanosecond; a rewrite that keeps the length still shows by its
// time.
bool sameStamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Draft makeDraft(DraftInfo info, fs::path folder) {
  return Draft{std::move(info), std::move(folder)};
}

}  // namespace

namespace DraftsLocation {

fs::path root(const fs::path& applicationSupport, bool background,
              const std::optional<std::string>& named) {
  return supportFolder(applicationSupport, "Drafts", background, named);
}

}  // namespace DraftsLocation

fs::path supportFolder(const fs::path& applicationSupport, std::string_view base, bool background,
                       const std::optional<std::string>& named) {
  // Neither a slash nor a dot passes, so a name can't lead out of the tsr folder. Capitals are
  // refused too: "qa-2" passes, "QA" does not.
  auto allowed = [](const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
  };
  const std::string folder(base);
  // A valid name wins over `background`: base "Drafts" with "qa-2" gives tsr/Drafts-qa-2 either
  // way. A refused name falls through to the next line as if none had been given.
  if (named && allowed(*named)) return applicationSupport / "tsr" / (folder + "-" + *named);
  return applicationSupport / "tsr" / (background ? folder + "-background" : folder);
}

fs::path realPath(const fs::path& path) {
  char resolved[PATH_MAX];
  // realpath needs every part of the path to exist, hence the fallback that works on the text
  // alone.
  if (systemCalls().realpath(path.c_str(), resolved)) return fs::path(resolved);
  return standardizedPath(path);
}

fs::path standardizedPath(const fs::path& path) {
  fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
  fs::path normal = absolute.lexically_normal();
  // Normalizing keeps a final slash: "/a/b/../c/" becomes "/a/c/" and leaves here as "/a/c". The
  // size test keeps the root "/" from becoming empty.
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Draft DraftStore::createUntitled(std::span<const uint8_t> base,
                                 std::optional<SheetSize> minimumSize) const {
  DraftID id = DraftID::make();
  fs::path folder = root_ / id.raw();
  if (int error = createFolders(folder)) {
    throw loggedIOError("DraftStore.createUntitled", fileManagerError(error, false));
  }
  try {
    fs::path baseURL = folder / "base.csv";
    FileIO::atomicWrite(base, baseURL);
    DraftInfo info;
    info.version = 1;
    info.id = id;
    // There is no outside file yet, so the draft's own base.csv stands as the original.
    info.originalPath = standardizedPath(baseURL).string();
    // Taken from the file after it is written, so that it describes what is on disk.
    info.fingerprint = Fingerprint::of(baseURL.string());
    info.created = Date::now();
    info.untitled = true;
    info.minimumSize = minimumSize;
    info.titleLines = true;
    // The record comes last: a folder has a base.json only once its base is complete. It is
    // encoded here, before the next line moves `info` away.
    writeRecordFile(info.encode(), folder);
    return makeDraft(std::move(info), std::move(folder));
  } catch (const AppError& error) {
    Log::logg("DraftStore.createUntitled: " + error.description());
    FileIO::removeFolder(folder);
    throw;
  } catch (const std::exception& error) {
    Log::logg("DraftStore.createUntitled: " + std::string(error.what()));
    FileIO::removeFolder(folder);
    throw asAppError(error);
  }
}

// Fills the record without touching the disk; the caller supplies the id and the date, so a record
// can be made again for an existing draft.
DraftInfo DraftStore::fileRecord(DraftID id, const fs::path& original,
                                 const Fingerprint& fingerprint,
                                 std::optional<std::vector<uint8_t>> bookmark, Date created) {
  DraftInfo info;
  info.version = 1;
  info.id = std::move(id);
  info.originalPath = standardizedPath(original).string();
  info.bookmark = std::move(bookmark);
  info.fingerprint = fingerprint;
  info.created = created;
  info.untitled = false;
  info.titleLines = true;
  return info;
}

Draft DraftStore::createRecord(const fs::path& original, const Fingerprint& fingerprint,
                               std::optional<std::vector<uint8_t>> bookmark) const {
  DraftInfo info = fileRecord(DraftID::make(), original, fingerprint, std::move(bookmark), Date::now());
  // The folder takes its name from the id already in the record, so the two agree.
  fs::path folder = root_ / info.id.raw();
  if (int error = createFolders(folder)) {
    throw loggedIOError("DraftStore.create", fileManagerError(error, false));
  }
  writeRecordFile(info.encode(), folder);
  return makeDraft(std::move(info), std::move(folder));
}

Draft DraftStore::create(const fs::path& original, const Fingerprint& fingerprint,
                         std::optional<std::vector<uint8_t>> bookmark,
                         const BaseCopyFailed& baseCopyFailed) const {
  Draft draft = createRecord(original, fingerprint, std::move(bookmark));
  // The fingerprint checked here is the one just recorded, so a base that is kept matches its
  // base.json.
  if (auto error = cloneBase(original, draft.baseURL(), fingerprint)) {
    if (baseCopyFailed) baseCopyFailed(*error);
  }
  return draft;
}

// Id, fingerprint, creation date and folder stay. The bookmark is replaced even when none is
// given, so that one made for the old place does not linger.
Draft DraftStore::moved(const Draft& draft, const fs::path& to,
                        std::optional<std::vector<uint8_t>> bookmark) const {
  DraftInfo info = draft.info;
  info.originalPath = standardizedPath(to).string();
  info.bookmark = std::move(bookmark);
  writeRecordFile(info.encode(), draft.folder);
  return makeDraft(std::move(info), draft.folder);
}

void DraftStore::writeInfo(const DraftInfo& info, const fs::path& folder) const {
  if (int error = createFolders(folder)) {
    throw loggedIOError("DraftStore.writeInfo", fileManagerError(error, false));
  }
  writeRecordFile(info.encode(), folder);
}

std::optional<AppError> DraftStore::cloneBase(const fs::path& from, const fs::path& to,
                                              const Fingerprint& fingerprint) {
  SystemCalls& calls = systemCalls();
  const OpenedFile opened = openRegularFile(from);
  if (opened.refused) return posixFileError("DraftStore: no base copy of", from, opened.error);
  if (opened.fd < 0) return FileIO::failure("clonefile", kBaseCopy, opened.error);
  const int src = opened.fd;
  const struct stat before = opened.info;
  // The copy is made under a name of its own and put in place only when
  // whole, synced and proven, so that a crash never leaves half a base.
  const fs::path temporary = to.string() + "." + newUUIDString() + ".tmp";
  // O_EXCL makes the open fail if the name is already there, so the copy never writes into a file
  // it did not create; mode 0600 keeps it to the owner.
  int dst = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
  if (dst < 0) {
    int error = errno;
    calls.close(src);
    return FileIO::failure("clonefile", kBaseCopy, error);
  }
  // The common way out on failure. Callers build the error, errno included, before this runs, so
  // the closes and the unlink can't disturb it. A dst of -1 has been closed already.
  auto discard = [&](std::optional<AppError> error) {
    if (dst >= 0) calls.close(dst);
    calls.close(src);
    calls.unlink(temporary.c_str());
    return error;
  };

  if (int error = copyBytes(src, dst)) return discard(FileIO::failure("clonefile", kBaseCopy, error));
  // A clone or copy here gets a new date: it takes the original's, which the
  // check below compares with the fingerprint.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Must follow the last write, which would set a new date again, and precede the sync, so that
  // the date reaches the disk with the bytes.
  if (calls.futimens(dst, times) != 0) {
    return discard(FileIO::failure("clonefile", kBaseCopy, errno));
  }
  // The sync of a large copy is long and cannot be cut short: a stop asked
  // during the copy is honoured before it.
  if (stopAsked()) return discard(FileIO::failure("clonefile", kBaseCopy, ECANCELED));
  if (calls.fsync(dst) != 0) return discard(FileIO::failure("clonefile", kBaseCopy, errno));

  struct stat after {};
  struct stat copy {};
  // Equal stamps before and after show no change during the copy; the fingerprint shows no change
  // before it. If the fingerprint says 500 bytes and the file had grown to 620 before it was
  // opened, the stamps agree but the copy's 620 fails.
  bool good = calls.fstat(src, &after) == 0 && sameStamp(before, after) &&
              calls.fstat(dst, &copy) == 0 && copy.st_size == fingerprint.size &&
              Date::fromTimespec(copy.st_mtim) == fingerprint.modified;
  if (!good) {
    Log::logg("DraftStore: the original changed before its base copy, so the draft has none");
    return discard(AppError::originalChanged());
  }
  // Closing can report a late write error, so it is checked before the rename. dst is cleared
  // whatever the result, so that discard does not close it twice.
  int closed = calls.close(dst);
  dst = -1;
  if (closed != 0) return discard(FileIO::failure("clonefile", kBaseCopy, errno));
  if (calls.rename(temporary.c_str(), to.c_str()) != 0) {
    return discard(FileIO::failure("clonefile", kBaseCopy, errno));
  }
  calls.close(src);
  (void)FileIO::flushFolder(to, false);
  return std::nullopt;
}

}  // namespace tsr
