/*
 * Carries out the host's install, swap, writability and clean-up calls, all tied to the one bundle
 * worked out at construction. Each call first compares the path it was sent with that bundle, then
 * works on the stored path instead of the sent one. install copies the image into a private
 * temporary file before the installer sees it, and swap verifies the staged copy before handing it
 * over.
 */
#include "core/update/installer_service.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "core/platform/info_dictionary.h"
#include "core/platform/system_calls.h"
#include "core/platform/temporary.h"
#include "core/platform/uuid.h"
#include "core/platform/whole_file.h"
#include "core/update/code_sign_verifier.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

std::string standardized(const std::string& path) {
  // Normalizing keeps a trailing slash, which would make equal folders compare as different:
  // "/a/./b/../c/" becomes "/a/c/" and then "/a/c". The root "/" is left whole.
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

bool isPlainAbsolutePath(const std::string& path) {
  // System calls take the path as a C string and would stop at an embedded NUL, seeing a shorter
  // path than the one compared here.
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string resolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (systemCalls().realpath(path.c_str(), buffer) != nullptr) return standardized(buffer);
  return standardized(path);
}

std::string InstallerService::hostOf(const std::string& serviceBundle) {
  // Tidied first, because with a trailing slash the first parent_path would only drop the slash.
  // From "/a/T.app/Contents/XPCServices/S.xpc" the three steps lead to XPCServices, Contents and
  // "/a/T.app".
  fs::path bundle = fs::path(standardized(serviceBundle));
  return resolvedPath(bundle.parent_path().parent_path().parent_path().string());
}

InstallerService::InstallerService(const std::string& serviceBundle, LogFn log,
                                   CodeSignKeys keys)
    : host_(hostOf(serviceBundle)) {
  verifier_ = std::make_shared<CodeSignVerifier>(readInfoDictionary(host_), std::move(keys));
  installer_ = std::make_shared<BuildInstaller>(verifier_, std::move(log));
}

InstallerService::InstallerService(const std::string& serviceBundle, LogFn log,
                                   std::shared_ptr<const BuildVerifier> verifier,
                                   InstallerTools tools)
    : host_(hostOf(serviceBundle)), verifier_(std::move(verifier)) {
  installer_ = std::make_shared<BuildInstaller>(verifier_, std::move(log), std::move(tools));
}

bool InstallerService::isHost(const std::string& runningApp) const {
  if (!isPlainAbsolutePath(runningApp)) return false;
  return resolvedPath(runningApp) == host_;
}

bool InstallerService::isStagedCopy(const std::string& staged) const {
  if (!isPlainAbsolutePath(staged)) return false;
  // Links are resolved before the comparison, so a link beside the host that points elsewhere is
  // judged by its target's folder and name.
  fs::path s(resolvedPath(staged));
  fs::path h(host_);
  if (s.parent_path() != h.parent_path()) return false;
  return BuildInstaller::isStagedName(s.filename().string(), h.filename().string());
}

bool InstallerService::copyHandle(int source, const std::string& target) {
  // The file is made before the source is looked at, so a false answer can leave an empty or
  // partial file behind; install removes it.
  UniqueFd out(createPrivateFile(target));
  if (!out.valid()) return false;
  if (source < 0) return false;
  // From the image's first byte, wherever the sender left its offset.
  bool written = true;
  int error = readWhole(source, [&](std::string_view piece) {
    // The callback returns nothing and cannot stop the reading, so after a failed write the later
    // pieces are read but skipped.
    if (written) written = writeWhole(out.get(), piece.data(), piece.size()) == 0;
  });
  return error == 0 && written;
}

InstallOutcome InstallerService::install(UniqueFd dmg, const std::string& runningApp,
                                         int64_t ownBuild) {
  if (!isHost(runningApp)) return InstallOutcome::refused(BuildRefusal::installFailed);
  // A fresh identifier in the name keeps simultaneous installs from sharing a file.
  std::string image = temporaryDirectory() + "/tsr-update-" + newUUIDString() + ".dmg";
  if (!copyHandle(dmg.get(), image)) {
    systemCalls().unlink(image.c_str());
    return InstallOutcome::refused(BuildRefusal::badDMG);
  }
  dmg = UniqueFd();
  return installer_->install(image, host_, ownBuild);
}

std::optional<BuildRefusal> InstallerService::swap(const std::string& staged,
                                                   const std::string& runningApp) {
  if (!isHost(runningApp) || !isStagedCopy(staged)) return BuildRefusal::installFailed;
  // Resolved once, so the verifier and the installer are given the same path.
  std::string path = resolvedPath(staged);
  if (auto refusal = verifier_->verify(path)) return refusal;
  return installer_->swap(path, host_);
}

std::optional<BuildRefusal> InstallerService::checkWritable(const std::string& runningApp) {
  if (!isHost(runningApp)) return BuildRefusal::installFailed;
  return BuildInstaller::writable(host_);
}

int64_t InstallerService::removeStaged(const std::string& runningApp) {
  // A refused path and an empty clean-up both answer 0.
  if (!isHost(runningApp)) return 0;
  return BuildInstaller::removeStaged(host_);
}

}  // namespace tsr
