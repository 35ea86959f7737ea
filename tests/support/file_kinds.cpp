/*
 * Puts a chosen kind of file system item at a path and turns a folder's contents into text that
 * can be compared. A test can take a picture with pictureOf(), run an operation against an item
 * from makeFileKind(), and compare with a second picture; kindName() gives the label for messages.
 */
#include "support/file_kinds.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/temporary_folder.h"

namespace tsr::testing {

namespace fs = std::filesystem;

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::absent: return "absent";
    case FileKind::regular: return "regular";
    case FileKind::linkToRegular: return "linkToRegular";
    case FileKind::folder: return "folder";
    case FileKind::fifo: return "fifo";
    case FileKind::device: return "device";
    case FileKind::socket: return "socket";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Expects nothing at `path` yet: the calls that make a link, folder, FIFO, device or socket fail
// on an existing name, and absent removes nothing.
bool makeFileKind(FileKind kind, const fs::path& path, const std::string& content) {
  switch (kind) {
    case FileKind::absent: return true;
    case FileKind::regular: writeFile(path, content); return true;
    case FileKind::linkToRegular: {
      const fs::path real = path.string() + ".real";
      writeFile(real, content);
      return ::symlink(real.c_str(), path.c_str()) == 0;
    }
    case FileKind::folder:
      if (::mkdir(path.c_str(), 0755) != 0) return false;
      writeFile(path / "inner.csv", content);
      return true;
    case FileKind::fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case FileKind::device: return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case FileKind::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // sun_path is a fixed array that must also hold the closing NUL, so a path exactly as long
      // as the array is refused, and the strcpy below stays within it.
      if (path.string().size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      // The socket file stays after its descriptor is closed.
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

std::string pictureOf(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path& item = entry.path();
    // Looks at the link itself, so a link is listed as one even when its target is gone. The mode
    // is printed in decimal: 0644 appears as 420.
    const fs::file_status status = fs::symlink_status(item);
    std::string line = item.lexically_relative(folder).string() + " " +
                       std::to_string(static_cast<int>(status.permissions())) + " ";
    switch (status.type()) {
      // Only regular files are opened; reading a FIFO without a writer would block.
      case fs::file_type::regular: line += "file " + readFile(item); break;
      case fs::file_type::symlink: line += "link " + fs::read_symlink(item).string(); break;
      case fs::file_type::directory: line += "folder"; break;
      case fs::file_type::fifo: line += "fifo"; break;
      case fs::file_type::character: line += "device"; break;
      case fs::file_type::socket: line += "socket"; break;
      default: line += "other"; break;
    }
    lines.push_back(std::move(line));
  }
  // Directory iteration has no fixed order, so sorting is what makes two pictures comparable.
  std::sort(lines.begin(), lines.end());
  std::string picture;
  for (const std::string& line : lines) picture += line + "\n";
  return picture;
}

}  // namespace tsr::testing
