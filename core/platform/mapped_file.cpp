/*
 * Searches the process's own mapping table for the line that starts at the given address, opens
 * the path named there and checks the opened file against the line's device and inode.
 */
#include "core/platform/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/platform/system_calls.h"

namespace tsr {

int openMappedFile(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    uintmax_t start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    int consumed = 0;
    // %n is not counted in sscanf's result, so seven conversions mean a full line, and consumed is
    // then where the path begins.
    if (std::sscanf(line.c_str(), "%jx-%jx %7s %jx %x:%x %ju %n", &start, &end, perms, &offset,
                    &major, &minor, &inode, &consumed) < 7) {
      continue;
    }
    if (start != wanted) continue;
    // An anonymous mapping has inode 0.
    if (offset != 0 || inode == 0 || consumed <= 0) return -1;
    std::string path = line.substr(static_cast<size_t>(consumed));
    if (path.empty() || path[0] != '/') return -1;
    SystemCalls& calls = systemCalls();
    int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat info {};
    // The path may name another file by now, so the descriptor itself is compared.
    if (calls.fstat(fd, &info) != 0 || info.st_ino != inode || ::major(info.st_dev) != major ||
        ::minor(info.st_dev) != minor || !S_ISREG(info.st_mode)) {
      calls.close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

void closeMappedFile(int fd) {
  if (fd >= 0) systemCalls().close(fd);
}

}  // namespace tsr
