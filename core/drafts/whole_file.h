#pragma once

#include <filesystem>
#include <string>

namespace tsr {

// Reads the whole file through the descriptor with pread, from offset 0;
// answers the errno of a failure, or 0.
int readWhole(int fd, std::string& out);
// Opens the file (flags added to O_RDONLY | O_CLOEXEC) and reads it whole.
int readWhole(const std::filesystem::path& path, std::string& out, int flags = 0);

}  // namespace tsr
