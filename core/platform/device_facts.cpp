/*
 * Gathers the kernel's release numbers and the hardware model of the running machine into one
 * value. The release comes from uname and goes through parseRelease; the model comes from the
 * first of two firmware files that gives text, read through the system-call seam. Failures are not
 * reported: a source that cannot be read leaves zeros or an empty string.
 */
#include "core/platform/device_facts.h"

#include <sys/utsname.h>

#include <cctype>

#include "core/foundation/utf8.h"
#include "core/platform/system_calls.h"

namespace tsr {

namespace {

constexpr size_t kModelLimit = 256;

std::string readFirstLine(const std::string& path) {
  SystemCalls& calls = systemCalls();
  int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[kModelLimit];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    ssize_t n = calls.read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  calls.close(fd);
  std::string_view text(buffer, filled);
  // The explicit length 2 keeps the NUL in the search set, since a view built from the bare
  // literal would end before it. With neither character present, npos makes substr keep the whole
  // text.
  text = text.substr(0, text.find_first_of(std::string_view("\0\n", 2)));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return repairedUTF8(text);
}

}  // namespace

std::string OperatingSystemVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

OperatingSystemVersion DeviceFacts::parseRelease(std::string_view release) {
  int64_t parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (at >= release.size() || release[at] != '.') break;
      ++at;
    }
    size_t start = at;
    int64_t value = 0;
    // Nine digits at most keep the value below 1,000,000,000, far from overflow. A tenth digit is
    // not a dot, so the next round stops there and the later parts stay 0.
    while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at])) &&
           at - start < 9) {
      value = value * 10 + (release[at] - '0');
      ++at;
    }
    if (at == start) break;
    parts[k] = value;
  }
  return {parts[0], parts[1], parts[2]};
}

std::string DeviceFacts::readModel(const std::string& root) {
  std::string base = root;
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string model = readFirstLine(base + "/sys/class/dmi/id/product_name");
  if (model.empty()) model = readFirstLine(base + "/proc/device-tree/model");
  return model;
}

DeviceFacts DeviceFacts::current() {
  DeviceFacts facts;
  struct utsname name {};
  if (uname(&name) == 0) facts.osVersion = parseRelease(name.release);
  facts.model = readModel("/");
  return facts;
}

}  // namespace tsr
