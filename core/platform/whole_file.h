#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Whole reads and writes through the system-call seam, answering an errno
// (0 for success) rather than throwing, so that each caller words its own error.
namespace tsr {

// Reads the whole file through the descriptor with pread, from offset 0;
// answers the errno of a failure, or 0.
[[nodiscard]] int readWhole(int fd, std::string& out);
// The same, handing each piece read to `piece` instead of keeping it.
[[nodiscard]] int readWhole(int fd, const std::function<void(std::string_view piece)>& piece);
// Opens the file (flags added to O_RDONLY | O_CLOEXEC) and reads it whole.
[[nodiscard]] int readWhole(const std::filesystem::path& path, std::string& out, int flags = 0);

// Writes every byte: short writes continue, EINTR is retried; answers the
// errno of a failure, or 0.
[[nodiscard]] int writeWhole(int fd, const void* bytes, std::size_t count);

}  // namespace tsr
