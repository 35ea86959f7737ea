/*
 * Turns a file or a block of memory into a shared, read-only buffer. The file path opens, checks
 * and maps, then answers either the buffer or a POSIX error; the memory paths all end in adopt,
 * which takes over a vector. Either way the last reference releases the bytes, and the destructor
 * unmaps those that came from a file.
 */
#include "core/platform/byte_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/foundation/faulted_vector.h"
#include "core/platform/regular_file.h"
#include "core/platform/system_calls.h"

namespace tsr {

ByteBuffer::~ByteBuffer() {
  // map sets mapped_ only together with a size above 0, so an empty file or owned memory unmaps
  // nothing; owned_ frees itself.
  if (mapped_ && size_ > 0) {
    dropPages(data_, static_cast<size_t>(size_));
    systemCalls().munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  }
}

FileIdentity FileIdentity::of(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                      static_cast<int64_t>(info.st_size), Date::fromTimespec(info.st_mtim)};
}

ByteBuffer::MapResult ByteBuffer::map(const std::string& path) {
  auto fail = [](int error) { return MapResult{nullptr, PlatformError::posix(error)}; };
  SystemCalls& calls = systemCalls();

  int fd = -1;
  do {
    // Non-blocking so that a FIFO cannot hang the open; no effect on files.
    fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(openFailureError(path, errno));

  struct stat info {};
  int e = 0;
  if (calls.fstat(fd, &info) != 0) e = errno;
  if (e == 0) e = irregularFileError(info.st_mode);
  if (e != 0) {
    calls.close(fd);
    return fail(e);
  }

  std::shared_ptr<ByteBuffer> buffer(new ByteBuffer());
  // Taken from fstat on the open descriptor, so it describes the file being mapped even if the
  // path is replaced meanwhile.
  buffer->identity_ = FileIdentity::of(info);
  if (info.st_size > 0) {
    void* address =
        calls.mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      // Saved before close, which may overwrite errno.
      e = errno;
      calls.close(fd);
      return fail(e);
    }
    buffer->data_ = static_cast<const uint8_t*>(address);
    buffer->size_ = info.st_size;
    buffer->mapped_ = true;
  }
  // The mapping outlives the descriptor.
  calls.close(fd);
  return MapResult{std::move(buffer), std::nullopt};
}

Bytes ByteBuffer::adopt(std::vector<uint8_t> bytes) {
  std::shared_ptr<ByteBuffer> buffer(new ByteBuffer());
  buffer->owned_ = std::move(bytes);
  // Read after the move, so that data_ points into the vector the buffer now holds.
  buffer->data_ = buffer->owned_.data();
  buffer->size_ = static_cast<int64_t>(buffer->owned_.size());
  return buffer;
}

Bytes ByteBuffer::copy(std::span<const uint8_t> bytes) {
  return adopt(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Bytes ByteBuffer::copy(std::string_view bytes) {
  return adopt(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace tsr
