/*
 * Puts real files, mounts and environment values in place for tests and takes them down again.
 * makeBundle writes the description appInfo gives, and packImage can turn such a folder into an
 * image. The mount helpers report a refusal through their return value, and whatever is mounted
 * below a MountableFolder is detached by its destructor even if a test never calls unmount.
 */
#include "support/installer_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/platform/process.h"
#include "core/platform/mount_table.h"
#include "core/platform/squash_mount.h"
#include "core/platform/xattr.h"

namespace tsr::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // An unset variable leaves old_ without a value, which differs from one set to an empty string:
  // the destructor unsets the first and restores the second. The text is copied because setenv may
  // invalidate the pointer getenv gave.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace fs = std::filesystem;

MountableFolder::~MountableFolder() {
  // This body runs before folder_ is destroyed, so the mounts are dealt with before that member
  // removes the tree.
  auto points = mountPointsBelow(path_);
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (umount2(it->c_str(), MNT_DETACH) != 0) squashUnmount(SquashTools{}, *it);
  }
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Json appInfo(const std::string& identifier, std::optional<std::string> build) {
  Json info = {{"CFBundleIdentifier", identifier},
               {"CFBundleExecutable", "Tessarine"},
               {"CFBundleShortVersionString", "1.2"},
               {"TsrTeamID", "ZR71NNB604"}};
  if (build) info["CFBundleVersion"] = *build;
  return info;
}

void makeBundle(const std::string& app, const Json& info) {
  writeFile(app + "/Contents/Info.json", dumpJson(info));
  writeFile(app + "/Contents/MacOS/Tessarine", "#!/bin/sh\nexit 0\n", 0755);
  std::string data = app + "/Contents/Resources/data.txt";
  writeFile(data, "payload\n");
  setxattr(data.c_str(), kQuarantineAttribute, "1", 1, 0);
  fs::create_symlink("data.txt", app + "/Contents/Resources/link");
}

bool packImage(const std::string& folder, const std::string& image) {
  // Without -noappend, mksquashfs would add to an image already at that path instead of replacing
  // it.
  return runTool("/usr/bin/mksquashfs",
                 {folder, image, "-quiet", "-no-progress", "-noappend", "-all-root"})
      .ok();
}

std::optional<std::string> fuseUnavailable() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse in this environment";
  for (const char* tool : {"/usr/bin/squashfuse", "/usr/bin/fusermount3", "/usr/bin/mksquashfs"}) {
    if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
  }
  return std::nullopt;
}

bool bindReadOnly(const std::string& folder) {
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // The first bind ignores MS_RDONLY, so the flag needs this remounting call. If it is refused,
  // the writable bind is taken off again.
  if (mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount2(folder.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}

bool mountTmpfs(const std::string& folder) {
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0;
}

void unmount(const std::string& folder) { umount2(folder.c_str(), MNT_DETACH); }

bool waitForFile(const std::string& path, int timeoutMs) {
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return exists(path);
  // The watch is set before the first look at the path, so a file created between the two still
  // leaves an event. The parent folder is what is watched, so it must exist already.
  inotify_add_watch(watch, fs::path(path).parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool found = exists(path);
  while (!found) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0) {
      char events[4096];
      // Emptying the queue keeps the next poll from returning at once for old events; the read
      // ends because the descriptor is non-blocking. Other names in the folder wake the loop too,
      // hence the new look at the path.
      while (read(watch, events, sizeof events) > 0) {
      }
    }
    found = exists(path);
  }
  close(watch);
  return found;
}

void writeTool(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

}  // namespace tsr::testing
