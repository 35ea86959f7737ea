#include "core/platform/squash_mount.h"

#include <fstream>
#include <sstream>

#include "core/platform/process.h"

namespace tsr {

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string decodeOctal(const std::string& field) {
  auto isOct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        isOct(field[i + 1]) && isOct(field[i + 2]) && isOct(field[i + 3])) {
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
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool squashMount(const SquashTools& tools, const std::string& image, const std::string& at) {
  return runTool(tools.squashfuse, {"-o", "ro,nosuid,nodev", image, at}).ok();
}

bool squashUnmount(const SquashTools& tools, const std::string& mountPoint) {
  if (runTool(tools.fusermount, {"-u", mountPoint}).ok()) return true;
  return runTool(tools.fusermount, {"-uz", mountPoint}).ok();
}

std::string mountInfoMountPoint(const std::string& line) {
  // id parent major:minor root mount-point ...
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 5; ++i) {
    if (!(fields >> field)) return {};
  }
  return decodeOctal(field);
}

std::vector<std::string> mountPointsBelow(const std::string& folder) {
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::string point = mountInfoMountPoint(line);
    if (!point.empty() && isAtOrBelow(point, folder)) points.push_back(point);
  }
  return points;
}

}  // namespace tsr
