#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/date.h"
#include "core/foundation/platform_error.h"

struct stat;

namespace tsr {

class ByteBuffer;

// Which file a descriptor stood for and how it stood: device, inode, size and
// modification date. A later read of the same path proves it read the same
// bytes only when all four still agree.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  Date modified;

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity&) const = default;
};
// Shared, immutable bytes: copying the pointer is how tables, previews and
// writers hold a file without copying it.
using Bytes = std::shared_ptr<const ByteBuffer>;

// An immutable run of bytes: either a private read-only mapping of a file or
// memory the buffer owns. Released with the last reference.
class ByteBuffer {
 public:
  struct [[nodiscard]] MapResult {
    Bytes bytes;                         // set on success
    std::optional<PlatformError> error;  // POSIX error of the call that failed
  };

  // Maps the file at path (open + fstat + mmap, PROT_READ, MAP_PRIVATE). An
  // empty file is an empty buffer, since a mapping of 0 bytes fails. Only
  // regular files map: a folder fails with EISDIR, anything else (a socket,
  // which cannot be opened, too) with ENODEV. Every call goes through the
  // system-call seam.
  static MapResult map(const std::string& path);

  static Bytes adopt(std::vector<uint8_t> bytes);
  static Bytes copy(std::span<const uint8_t> bytes);
  static Bytes copy(std::string_view bytes);

  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> span() const { return {data_, static_cast<size_t>(size_)}; }
  uint8_t operator[](int64_t i) const { return data_[i]; }
  // True when the bytes are a file mapping rather than owned memory.
  bool isMapped() const { return mapped_; }
  // The mapped file as fstat saw it when it was mapped; absent for memory.
  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  ByteBuffer() = default;

  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  bool mapped_ = false;
  std::optional<FileIdentity> identity_;
  std::vector<uint8_t> owned_;
};

}  // namespace tsr
