/*
 * Reads the kernel's mount table and answers questions about paths from it. mountPoints turns each
 * line into a decoded path, and the two lookups filter that list by whole path components. The
 * table is read afresh on each call, so nothing is cached between them.
 */
#include "core/platform/mount_table.h"

#include <sys/stat.h>

#include <sstream>

#include "core/platform/system_calls.h"
#include "core/platform/whole_file.h"

namespace tsr {
namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string decodeOctal(const std::string& field) {
  auto isOct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        isOct(field[i + 1]) && isOct(field[i + 2]) && isOct(field[i + 3])) {
      // For example, \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  // The closing slash keeps /database from counting as below /data; the root folder already ends
  // in one.
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string mountInfoMountPoint(const std::string& line) {
  // id parent major:minor root mount-point ...
  std::istringstream fields(line);
  std::string field;
  // The fifth field is the one left over. Splitting at blanks is sound only before decoding, while
  // blanks inside a path are still escaped.
  for (int i = 0; i < 5; ++i) {
    if (!(fields >> field)) return {};
  }
  return decodeOctal(field);
}

std::optional<std::vector<std::string>> mountPoints() {
  std::string table;
  if (readWhole("/proc/self/mountinfo", table) != 0) return std::nullopt;
  std::vector<std::string> points;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::string point = mountInfoMountPoint(line);
    if (!point.empty()) points.push_back(std::move(point));
  }
  return points;
}

std::vector<std::string> mountPointsBelow(const std::string& folder) {
  std::vector<std::string> below;
  // An unreadable table gives the same empty list as no mounts.
  for (std::string& point : mountPoints().value_or(std::vector<std::string>{})) {
    if (isAtOrBelow(point, folder)) below.push_back(std::move(point));
  }
  return below;
}

std::optional<std::string> volumeRoot(const std::string& path) {
  struct stat st {};
  if (systemCalls().stat(path.c_str(), &st) != 0) return std::nullopt;
  std::optional<std::vector<std::string>> points = mountPoints();
  if (!points) return std::nullopt;
  std::optional<std::string> root;
  for (const std::string& point : *points) {
    // With / and /home both mounted, /home/a matches both and the longer /home wins.
    if (isAtOrBelow(path, point) && (!root || point.size() > root->size())) root = point;
  }
  return root;
}

}  // namespace tsr
