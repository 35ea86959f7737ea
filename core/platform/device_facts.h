#pragma once

// What the sign-in tells the maker of the machine: the kernel's version in
// place of the system's, and the hardware model from the firmware tables.

#include <cstdint>
#include <string>
#include <string_view>

namespace tsr {

struct OperatingSystemVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  // "6.1.0": all three always.
  std::string text() const;
  bool operator==(const OperatingSystemVersion&) const = default;
};

struct DeviceFacts {
  OperatingSystemVersion osVersion;
  std::string model;  // empty when it cannot be read

  // uname's release and the model under "/".
  static DeviceFacts current();

  // The leading numbers of a kernel release ("6.1.0-18-amd64" is 6.1.0);
  // a missing number is 0.
  static OperatingSystemVersion parseRelease(std::string_view release);

  // DMI's product_name, else the device tree's model, below `root`: at
  // most 256 bytes up to the first NUL or line end, UTF-8 repaired; empty
  // when neither reads. Through the system-call seam.
  static std::string readModel(const std::string& root);
};

}  // namespace tsr
