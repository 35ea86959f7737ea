#pragma once

// Fixtures for the installer's tests: private temporary folders, application
// bundles, squashfs images packed with mksquashfs, stand-in tools and
// read-only bind mounts.

#include <optional>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"

namespace tsr::testing {

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder that may have things mounted below it: they are
// detached before the folder is removed, so that removal never reaches into
// a mount.
class MountableFolder {
 public:
  MountableFolder() : path_(folder_.path().string()) {}
  ~MountableFolder();
  MountableFolder(const MountableFolder&) = delete;
  MountableFolder& operator=(const MountableFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  testing::TemporaryFolder folder_;
  std::string path_;
};

bool exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> listNames(const std::string& folder);

// APP/Contents/Info.json = info, APP/Contents/MacOS/NAME (an executable
// script), APP/Contents/Resources/data.txt carrying the quarantine attribute,
// and a relative link APP/Contents/Resources/link -> data.txt.
void makeBundle(const std::string& app, const Json& info);
Json appInfo(const std::string& identifier, std::optional<std::string> build);

// Packs a folder's contents into a squashfs image; false when mksquashfs fails.
bool packImage(const std::string& folder, const std::string& image);

// Why squashfuse images cannot be mounted here, or nullopt when they can.
std::optional<std::string> fuseUnavailable();

// Makes `folder` a read-only bind mount of itself; false when mounting is
// not permitted. undo with unmount().
bool bindReadOnly(const std::string& folder);
// Mounts a fresh tmpfs at `folder`; false when not permitted.
bool mountTmpfs(const std::string& folder);
void unmount(const std::string& folder);

// Waits, without polling, until something named `path` exists; false when
// the timeout passes first.
bool waitForFile(const std::string& path, int timeoutMs);

// A stand-in tool: a shell script at `path`.
void writeTool(const std::string& path, const std::string& body);

}  // namespace tsr::testing
