#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/foundation/date.h"
#include "core/foundation/json.h"
#include "core/platform/byte_buffer.h"

namespace tsr {

// Size and modification date of a file: cheap to take, shows changes by others.
struct FileStamp {
  int64_t size = 0;
  Date modified;

  // Throws AppError io; only a regular file has a stamp (posix_EISDIR,
  // posix_ENODEV otherwise).
  static FileStamp of(const std::string& path);

  bool operator==(const FileStamp&) const = default;
};

// Size, modification date and SHA-256 of a file's bytes.
struct Fingerprint {
  int64_t size = 0;  // the number of bytes hashed
  Date modified;
  std::string sha256;  // 64 lowercase hexadecimal digits

  // Hashes the file read through one descriptor. A file that changes while it
  // is read is read again, so the digest never mixes two versions. With
  // cancellable, the current task's cancellation is checked before each 8 MiB
  // step and throws CancellationError. Other failures throw AppError io; a
  // folder, pipe, socket or device is refused unread (posix_EISDIR,
  // posix_ENODEV), never waited on. With `hashed`, it receives the identity of
  // the file whose bytes were hashed, so a caller can tell whether they are
  // the bytes it mapped earlier.
  static Fingerprint of(const std::string& path, bool cancellable = false,
                        FileIdentity* hashed = nullptr);

  // Writes the bytes crash-safe to path (FileIO::atomicWrite) and gives what
  // of(path) would then give, without reading the file back: the bytes are
  // hashed beside their writing, size and date come from a stat of the
  // written file. Throws AppError io; on failure nothing new is left at path.
  static Fingerprint ofWritten(std::span<const uint8_t> bytes, const std::string& path);

  FileStamp stamp() const { return FileStamp{size, modified}; }

  // {"size":..,"modified":..,"sha256":..}, in that order; all three required.
  OrderedJson toJson() const;
  static std::optional<Fingerprint> fromJson(const OrderedJson& json);

  bool operator==(const Fingerprint&) const = default;
};

}  // namespace tsr
