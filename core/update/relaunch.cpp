/*
 * Starts a second copy of the application and lets a process wait for another one to end. The old
 * process calls open, which puts its own process id behind the wait flag, adds the arguments worth
 * keeping and spawns the bundle's executable. In the new process waitPID finds that id again, and
 * waitForExit can then wait for it. Old wait flags are dropped on the way, so repeated relaunches
 * do not pile them up.
 */
#include "core/update/relaunch.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "core/foundation/json.h"
#include "core/platform/whole_file.h"

extern char** environ;

namespace tsr::Relaunch {

namespace {

constexpr const char* kBackgroundFlag = "-tsrBackground";
constexpr const char* kProcessSerialPrefix = "-psn_";

// from_chars takes no leading plus, so one is removed first: "+42" gives 42, while "++42", "42x"
// and values beyond 32 bits give nullopt. A minus sign passes here; waitPID rejects whatever is
// not positive.
std::optional<int32_t> parsePID(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A name from the bundle's own record becomes part of a path: one plain component only.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<std::string> bundleExecutable(const std::string& bundlePath) {
  std::string text;
  if (readWhole(bundlePath + "/Contents/Info.json", text) != 0) return std::nullopt;
  auto info = parseJson(text);
  if (!info || !info->is_object()) return std::nullopt;
  auto name = info->find("CFBundleExecutable");
  if (name == info->end() || !name->is_string()) return std::nullopt;
  std::string executable = name->get<std::string>();
  if (!isPlainName(executable)) return std::nullopt;
  return bundlePath + "/Contents/MacOS/" + executable;
}

// Signal 0 only tests whether the process exists. Other errors, such as a missing permission, do
// not prove that it is gone.
bool goneByKill(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::vector<std::string> arguments(int32_t waitingFor) {
  return {waitFlag, std::to_string(waitingFor)};
}

std::optional<int32_t> waitPID(const std::vector<std::string>& in) {
  for (size_t i = 0; i < in.size(); ++i) {
    // The first flag decides: if its value is missing or bad, a later pair is not tried.
    if (in[i] != waitFlag) continue;
    if (i + 1 >= in.size()) return std::nullopt;
    auto pid = parsePID(in[i + 1]);
    if (pid && *pid > 0) return pid;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> passedOn(const std::vector<std::string>& arguments) {
  std::vector<std::string> passed;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == waitFlag) {
      // {"app", "--wait-for-pid", "41", "-x"} thus passes on only "-x"; a flag at the very end is
      // dropped alone.
      ++i;  // and the identifier after it
      continue;
    }
    if (arguments[i].rfind(kProcessSerialPrefix, 0) == 0) continue;
    passed.push_back(arguments[i]);
  }
  return passed;
}

OpenConfiguration configuration(int32_t waitingFor, const std::vector<std::string>& arguments) {
  std::vector<std::string> passed = passedOn(arguments);
  bool background = false;
  // Adding to i instead of subtracting from the size keeps an empty list from wrapping around. The
  // pair itself stays in the list, so the new instance receives it too.
  for (size_t i = 0; i + 1 < passed.size(); ++i) {
    if (passed[i] == kBackgroundFlag && passed[i + 1] == "YES") background = true;
  }
  OpenConfiguration config;
  config.createsNewApplicationInstance = true;
  // Qualified because the parameter of the same name hides the function.
  config.arguments = Relaunch::arguments(waitingFor);
  config.arguments.insert(config.arguments.end(), passed.begin(), passed.end());
  config.addsToRecentItems = false;
  config.activates = !background;
  return config;
}

void open(const std::string& bundlePath, const std::vector<std::string>& arguments,
          const std::function<void(OpenResult)>& done) {
  OpenConfiguration config = configuration(static_cast<int32_t>(::getpid()), arguments);
  auto executable = bundleExecutable(bundlePath);
  if (!executable) {
    done(PlatformError::posix(ENOENT));
    return;
  }
  std::vector<std::string> argv{*executable};
  argv.insert(argv.end(), config.arguments.begin(), config.arguments.end());
  std::vector<char*> pointers;
  // The pointers refer to the strings inside argv, which must not change or grow between here and
  // the spawn.
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number directly, so rc is reported and not errno.
  int rc = ::posix_spawn(&pid, executable->c_str(), nullptr, nullptr, pointers.data(), environ);
  if (rc != 0) {
    done(PlatformError::posix(rc));
    return;
  }
  done(pid);
}

bool waitForExit(pid_t pid, double timeout) {
  // A process descriptor becomes readable when its process exits, and the process need not be a
  // child of this one.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return true;
    // Without a descriptor there is nothing to wait on, so this is a single check that answers at
    // once.
    return goneByKill(pid);
  }
  using Clock = std::chrono::steady_clock;
  // A negative limit counts as 0, which makes poll look once without blocking.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout > 0 ? timeout : 0));
  bool answer = false;
  for (;;) {
    // Worked out anew each round, so that interruptions by signals do not lengthen the total wait.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int ms = remaining.count() > 0 ? static_cast<int>(std::min<int64_t>(remaining.count(), INT32_MAX)) : 0;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, ms);
    if (rc > 0) {
      answer = true;
      break;
    }
    if (rc == 0) {
      answer = false;
      break;
    }
    if (errno == EINTR) continue;
    answer = errno == ESRCH;
    break;
  }
  ::close(fd);
  return answer;
}

}  // namespace tsr::Relaunch
