#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/foundation/platform_error.h"

namespace tsr {

// Hands the running application over to a newly swapped-in copy of itself:
// the new instance gets the old process's id and waits for it to exit.
namespace Relaunch {

inline constexpr const char* waitFlag = "--wait-for-pid";
inline constexpr double waitLimit = 15;

// How the new instance is started.
struct OpenConfiguration {
  bool createsNewApplicationInstance = false;
  std::vector<std::string> arguments;
  bool addsToRecentItems = true;
  // The host brings an activated instance to the front; background mode does not.
  bool activates = true;

  bool operator==(const OpenConfiguration&) const = default;
};

std::vector<std::string> arguments(int32_t waitingFor);
std::optional<int32_t> waitPID(const std::vector<std::string>& in);
// The running process's arguments (argument 0 is its path) to hand on.
std::vector<std::string> passedOn(const std::vector<std::string>& arguments);
OpenConfiguration configuration(int32_t waitingFor, const std::vector<std::string>& arguments);

using OpenResult = std::variant<pid_t, PlatformError>;

// Starts the bundle's executable (Contents/MacOS/ + CFBundleExecutable of
// Contents/Info.json) with an argument list, never a shell. done runs once,
// on any thread, with the new process's id or the error.
void open(const std::string& bundlePath, const std::vector<std::string>& arguments,
          const std::function<void(OpenResult)>& done);

// True when the process has exited or no longer exists; false on time-out or
// any other failure. Blocks for up to timeout seconds.
bool waitForExit(pid_t pid, double timeout);

}  // namespace Relaunch
}  // namespace tsr
