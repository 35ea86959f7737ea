#include "core/drafts/fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

#include "core/platform/file_error.h"
#include "core/platform/file_io.h"
#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/hex_digest.h"
#include "core/foundation/log.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"

namespace tsr {

namespace {

constexpr int64_t kStep = 0x800000;  // 8 MiB between cancellation checks
constexpr int kAttempts = 3;          // reads of a file that keeps changing

AppError systemFailure(const char* owner, const std::string& path, int err) {
  return loggedIOError(std::string(owner) + " " + lastPathComponent(path),
                       fileManagerError(err, true));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_ino == b.st_ino;
}

}  // namespace

FileStamp FileStamp::of(const std::string& path) {
  struct stat st {};
  if (systemCalls().stat(path.c_str(), &st) != 0) throw systemFailure("FileStamp.of", path, errno);
  if (int refusal = irregularFileError(st.st_mode)) throw posixFileError("FileStamp.of", path, refusal);
  return FileStamp{static_cast<int64_t>(st.st_size), Date::fromTimespec(st.st_mtim)};
}

Fingerprint Fingerprint::of(const std::string& path, bool cancellable, FileIdentity* hashed) {
  SystemCalls& calls = systemCalls();
  const OpenedFile opened = openRegularFile(path);
  if (opened.refused) throw posixFileError("Fingerprint.of", path, opened.error);
  if (opened.fd < 0) throw systemFailure("Fingerprint.of", path, opened.error);
  const int fd = opened.fd;
  UniqueFd closer(fd);

  // One step of up to 8 MiB from `at`; short reads are continued within the
  // step. Returns the bytes read, fewer than a step only at the end.
  const auto readStep = [&](uint8_t* into, int64_t at) {
    int64_t filled = 0;
    while (filled < kStep) {
      ssize_t n = calls.pread(fd, into + filled, static_cast<size_t>(kStep - filled), static_cast<off_t>(at + filled));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw systemFailure("Fingerprint.of", path, errno);
      }
      if (n == 0) break;
      filled += n;
    }
    return filled;
  };

  // Left uninitialised: a small file touches a few pages of them, not 16 MiB.
  std::unique_ptr<uint8_t[]> current(new uint8_t[kStep]);
  std::unique_ptr<uint8_t[]> next(new uint8_t[kStep]);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat before {};
    if (calls.fstat(fd, &before) != 0) throw systemFailure("Fingerprint.of", path, errno);
    // Only a step that has bytes to hash checks: an empty file, or the empty
    // read that ends a file of whole steps, is never reported as cancelled.
    const auto checkCancel = [&](int64_t at) {
      if (cancellable && at < before.st_size && currentCancel().isCancelled()) throw CancellationError();
    };
    Sha256 hash;
    checkCancel(0);
    int64_t total = 0;
    int64_t filled = readStep(current.get(), 0);
    for (;;) {
      // The next step is read on a thread of its own while this one is
      // hashed, so the copy out of the page cache costs no hashing time. A
      // pool thread could be taken by the very job that waits for it.
      std::future<int64_t> reading;
      const int64_t nextAt = total + filled;
      if (filled == kStep) {
        checkCancel(nextAt);
        reading = std::async(std::launch::async, readStep, next.get(), nextAt);
      }
      hash.update(current.get(), static_cast<size_t>(filled));
      total = nextAt;
      if (!reading.valid()) break;
      filled = reading.get();
      current.swap(next);
    }
    struct stat after {};
    if (calls.fstat(fd, &after) != 0) throw systemFailure("Fingerprint.of", path, errno);
    if (sameFile(before, after) && total == static_cast<int64_t>(after.st_size)) {
      Sha256Digest digest = hash.finish();
      if (hashed != nullptr) *hashed = FileIdentity::of(after);
      return Fingerprint{total, Date::fromTimespec(after.st_mtim), hexDigest(digest)};
    }
  }
  Log::logg("Fingerprint.of " + lastPathComponent(path) + ": the file kept changing while it was read");
  throw AppError::io("the file kept changing while it was read", "unknown");
}

Fingerprint Fingerprint::ofWritten(std::span<const uint8_t> bytes, const std::string& path) {
  Fingerprint written;
  FileIO::atomicWrite(path, [&](int fd) {
    // Hashing costs about as much as writing to the page cache, so the two
    // run side by side; a small file is not worth a thread.
    const auto hashBytes = [bytes] { return hexDigest(Sha256::of(bytes)); };
    std::future<std::string> hashing;
    if (static_cast<int64_t>(bytes.size()) > kStep) hashing = std::async(std::launch::async, hashBytes);
    try {
      FileIO::writeAll(bytes, fd);
    } catch (...) {
      if (hashing.valid()) hashing.wait();
      throw;
    }
    written.sha256 = hashing.valid() ? hashing.get() : hashBytes();
    struct stat st {};
    if (systemCalls().fstat(fd, &st) != 0) throw systemFailure("Fingerprint.of", path, errno);
    written.size = static_cast<int64_t>(st.st_size);
    written.modified = Date::fromTimespec(st.st_mtim);
  });
  return written;
}

OrderedJson Fingerprint::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["size"] = size;
  json["modified"] = modified.secondsSinceReferenceDate;
  json["sha256"] = sha256;
  return json;
}

std::optional<Fingerprint> Fingerprint::fromJson(const OrderedJson& json) {
  if (!json.is_object()) return std::nullopt;
  auto size = json.find("size");
  auto modified = json.find("modified");
  auto sha = json.find("sha256");
  if (size == json.end() || modified == json.end() || sha == json.end()) return std::nullopt;
  auto bytes = jsonInt64(*size);
  if (!bytes || !modified->is_number() || !sha->is_string()) return std::nullopt;
  return Fingerprint{*bytes, Date{modified->get<double>()}, sha->get<std::string>()};
}

}  // namespace tsr
