#include "core/platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "core/platform/system_calls.h"

namespace tsr {
namespace {

// Reads the listing to its end and closes it.
int readListing(DIR* dir, std::vector<std::string>& names) {
  SystemCalls& calls = systemCalls();
  errno = 0;
  while (dirent* item = calls.readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  const int error = errno;
  calls.closedir(dir);
  if (error != 0) names.clear();
  return error;
}

}  // namespace

int listFolder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = systemCalls().opendir(path.c_str());
  if (dir == nullptr) return errno;
  return readListing(dir, names);
}

int listFolderAt(int dirFd, std::vector<std::string>& names) {
  names.clear();
  SystemCalls& calls = systemCalls();
  // A descriptor of its own: a duplicate would share, and move, the caller's
  // position in the listing.
  const int listFd = calls.openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listFd < 0) return errno;
  DIR* dir = calls.fdopendir(listFd);
  if (dir == nullptr) {
    const int error = errno;
    calls.close(listFd);
    return error;
  }
  return readListing(dir, names);
}

}  // namespace tsr
