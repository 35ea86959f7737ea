/*
 * Takes a disk image to a checked copy of the application beside the running one, and later
 * exchanges the two. install owns the temporary folder, the mount and the image file and cleans
 * them up, while stage does the checks and the copy in between and may return at any of them. swap
 * is a separate, later call that takes the staged path install answered with. The two share only
 * the naming scheme of newStagedPath, by which removeStaged also finds leftovers.
 */
#include "core/update/build_installer.h"

#include <charconv>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/platform/file_manager.h"
#include "core/platform/folder_listing.h"
#include "core/platform/info_dictionary.h"
#include "core/platform/mount_table.h"
#include "core/platform/process.h"
#include "core/platform/system_calls.h"
#include "core/platform/temporary.h"
#include "core/platform/uuid.h"
#include "core/platform/xattr.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// This and parentPath expect no trailing slash: "/Apps/TsR.app/" would give an empty name and the
// application itself as its parent.
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }
std::string parentPath(const std::string& path) { return fs::path(path).parent_path().string(); }

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<int64_t> parseBuildNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // from_chars would accept a minus of its own, so without this check "--5" would pass as a
  // number.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The sign goes back on before the conversion, so that the lowest 64-bit value, whose magnitude
  // does not fit as a positive number, still parses.
  std::string signedText = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// The names at the top of a folder, hidden ones included; none when it
// cannot be listed.
std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  (void)listFolder(folder, names);
  return names;
}

// Clears the attribute from every item below the folder, never through a
// link; a folder that cannot be listed ends the walk. Answers whether the
// walk went to its end.
bool clearBelow(const std::string& folder, const char* attribute, int64_t& count) {
  // count is shared by the whole recursion, so items cleared before an early stop stay counted.
  std::vector<std::string> names;
  if (listFolder(folder, names) != 0) return false;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (removeAttributeNoFollow(path, attribute)) ++count;
    struct stat st;
    // lstat reports a link to a folder as a link, so the walk does not descend through it.
    if (systemCalls().lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !clearBelow(path, attribute, count)) {
      return false;
    }
  }
  return true;
}

// Case-sensitive, and a name must stand before the dot: "TsR.app" passes, ".app" and "TsR.APP" do
// not.
bool hasAppExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "app") == 0;
}

bool isLink(const std::string& path) {
  struct stat st;
  return systemCalls().lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The Info.json of an application that came in an image: only a real file in
// a real Contents folder is read, never a link out of the image or a FIFO
// that would block the read forever.
Json imageInfo(const std::string& app) {
  // lstat spares only the last part of a path from being followed, so the application folder
  // itself must already be known not to be a link; stage checks that first. An empty object makes
  // the later lookups find nothing, which ends in a refusal.
  struct stat contents, info;
  if (systemCalls().lstat((app + "/Contents").c_str(), &contents) != 0 || !S_ISDIR(contents.st_mode) ||
      systemCalls().lstat((app + "/Contents/Info.json").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Json::object();
  }
  return readInfoDictionary(app);
}

}  // namespace

// stage calls the verifier and nearly every step calls the log without testing them, so neither
// may be empty.
BuildInstaller::BuildInstaller(std::shared_ptr<const BuildVerifier> verifier, LogFn log,
                               InstallerTools tools)
    : verifier_(std::move(verifier)), log_(std::move(log)), tools_(std::move(tools)) {}

std::optional<BuildRefusal> BuildInstaller::checkWritable(const std::string& runningApp) {
  return writable(runningApp);
}

InstallOutcome BuildInstaller::refuse(BuildRefusal refusal, const std::string& message) const {
  log_("install: refused, " + std::string(rawValue(refusal)) + ": " + message);
  return InstallOutcome::refused(refusal);
}

InstallOutcome BuildInstaller::install(const std::string& dmg, const std::string& runningApp,
                                       int64_t ownBuild) {
  struct stat st;
  // The size serves the log only; a missing image counts as 0 bytes and is left for the attach to
  // refuse.
  int64_t size = systemCalls().stat(dmg.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  log_("install: mount, " + std::to_string(size) + " bytes");

  // Filled in by stage as soon as the attach succeeds, so the cleanup below covers whichever
  // return stage takes.
  std::optional<std::string> mounted;
  std::optional<std::string> folder = makePrivateFolder(temporaryDirectory(), "tsr-mount-");
  InstallOutcome outcome = folder ? stage(dmg, *folder, runningApp, ownBuild, mounted)
                                  : refuse(BuildRefusal::badDMG, "hdiutil could not attach it");

  // The order matters: the folder cannot be removed while something is mounted on it, and the
  // image goes last, once its mount has been released. The staged copy lies elsewhere and is
  // untouched.
  if (mounted) detach(*mounted);
  // Never a recursive removal: a folder still mounted must not be emptied.
  if (folder) systemCalls().rmdir(folder->c_str());
  systemCalls().unlink(dmg.c_str());
  return outcome;
}

InstallOutcome BuildInstaller::stage(const std::string& image, const std::string& folder,
                                     const std::string& runningApp, int64_t ownBuild,
                                     std::optional<std::string>& mounted) const {
  mounted = attach(image, folder);
  if (!mounted) return refuse(BuildRefusal::badDMG, "hdiutil could not attach it");

  std::vector<std::string> apps;
  for (auto& name : listNames(*mounted)) {
    if (hasAppExtension(name)) apps.push_back(*mounted + "/" + name);
  }
  // Exactly one candidate is required; with two there would be no rule for which to install.
  if (apps.size() != 1) {
    return refuse(BuildRefusal::noApp, "the image holds " + std::to_string(apps.size()) + " apps");
  }
  const std::string app = apps[0];
  // A link could lead the copy anywhere on this machine.
  if (isLink(app)) return refuse(BuildRefusal::noApp, "the image's app is a link");

  auto newId = infoString(imageInfo(app), "CFBundleIdentifier");
  auto ownId = infoString(readInfoDictionary(runningApp), "CFBundleIdentifier");
  // A missing identifier on either side refuses too, so two bundles without one never count as the
  // same application.
  if (!newId || !ownId || *newId != *ownId) {
    return refuse(BuildRefusal::wrongApp, "bundle id " + newId.value_or("none") +
                                              ", this app is " + ownId.value_or("unknown"));
  }

  log_("install: verify the Developer ID team and the notarization");
  if (auto refusal = verifier_->verify(app)) {
    return refuse(*refusal, "the signature check failed");
  }
  log_("install: verify ok");

  // Read only after the verifier has accepted the bundle, so the comparison does not rest on an
  // unverified number.
  auto build = parseBuildNumber(infoString(imageInfo(app), "CFBundleVersion"));
  // An equal build is refused as well. With ownBuild 212, "213" passes, while "212" and "1.4",
  // which is not a whole number, do not.
  if (!build || *build <= ownBuild) {
    return refuse(BuildRefusal::notNewer, "build " + (build ? std::to_string(*build) : "none") +
                                              " is not newer than " + std::to_string(ownBuild));
  }
  log_("install: build " + std::to_string(*build) + " is newer than " + std::to_string(ownBuild));

  if (auto refusal = writable(runningApp)) {
    return refuse(*refusal, "the app's folder is not writable");
  }

  // The copy goes into the running application's own folder, so swap only has to move items within
  // one folder. With -T the staged path is the copy itself, not a folder to put it in, and -P
  // copies links as links.
  std::string staged = newStagedPath(runningApp);
  // Modes, times, links and extended attributes; owners are not kept.
  ToolRun copy = runTool(tools_.copy, {"-R", "-P", "--preserve=mode,timestamps,links,xattr",
                                       "-T", "--", app, staged});
  // A failed copy may have left part of the tree behind, so it is removed before refusing.
  if (!copy.ok()) {
    (void)removeItem(staged);
    return refuse(BuildRefusal::installFailed,
                  "ditto could not copy the app beside the running one");
  }

  // The copy keeps extended attributes, so a quarantine mark on the image's application would come
  // along; it is cleared on the copy, not on the image.
  int64_t cleared = Quarantine::clear(staged);
  log_("install: quarantine cleared on " + std::to_string(cleared) + " files");
  log_("install: staged build " + std::to_string(*build) + " as " + lastComponent(staged));
  return InstallOutcome::success(staged);
}

std::optional<std::string> BuildInstaller::attach(const std::string& image,
                                                  const std::string& folder) const {
  bool ok = squashMount(tools_.squash, image, folder);
  // The mounts are looked up even when the mount command failed, since it may still have left one.
  // Success needs both a good result and exactly one mount point; otherwise everything found is
  // detached, last listed first.
  std::vector<std::string> points = mountPointsBelow(folder);
  if (ok && points.size() == 1) return points[0];
  // A failed or ambiguous attach leaves nothing mounted behind it.
  for (auto it = points.rbegin(); it != points.rend(); ++it) detach(*it);
  return std::nullopt;
}

void BuildInstaller::detach(const std::string& mountPoint) const {
  squashUnmount(tools_.squash, mountPoint);
}

std::optional<BuildRefusal> BuildInstaller::swap(const std::string& staged,
                                                 const std::string& runningApp) {
  // Hides the member of the same name because swap answers a bare refusal, not an InstallOutcome.
  auto refuse = [this](const std::string& message) {
    log_("swap: refused, " + std::string(rawValue(BuildRefusal::installFailed)) + ": " + message);
    return BuildRefusal::installFailed;
  };
  // Checked before anything moves, so a missing copy leaves the running application where it is.
  if (!itemExists(staged)) return refuse("no staged copy");

  // The old application gets a staged-style name, so if its removal below fails, a later
  // removeStaged can still find it.
  std::string aside = newStagedPath(runningApp);
  if (auto failed = moveItem(runningApp, aside)) {
    return refuse("could not move the running app aside: " +
                  failed->error.localizedDescription);
  }
  // From here until this move succeeds nothing stands at the application's path, so a failure
  // moves the old one back before refusing.
  if (auto failed = moveItem(staged, runningApp)) {
    (void)moveItem(aside, runningApp);
    return refuse("could not put the staged copy in place: " +
                  failed->error.localizedDescription);
  }
  (void)removeItem(aside);
  // Read back from the final place for the log only; an unreadable version shows as "?" and does
  // not undo the swap.
  auto version = infoString(readInfoDictionary(runningApp), "CFBundleVersion");
  log_("swap: " + lastComponent(runningApp) + " holds build " + version.value_or("?"));
  return std::nullopt;
}

std::optional<BuildRefusal> BuildInstaller::writable(const std::string& runningApp) {
  if (isTranslocated(runningApp)) return BuildRefusal::notWritable;
  // The parent folder is tested, not the bundle, because staging and swapping create and rename
  // entries there.
  if (systemCalls().access(parentPath(runningApp).c_str(), W_OK) != 0) return BuildRefusal::notWritable;
  return std::nullopt;
}

// macOS may run a downloaded application from a randomized read-only location whose path has this
// component; replacing it there would not change the user's own copy.
bool BuildInstaller::isTranslocated(const std::string& path) {
  return path.find("/AppTranslocation/") != std::string::npos;
}

std::string BuildInstaller::newStagedPath(const std::string& runningApp) {
  return (fs::path(runningApp).parent_path() /
          ("." + lastComponent(runningApp) + "." + newUUIDString()))
      .string();
}

// The UUID test keeps other hidden files out: for "TsR.app" the prefix is ".TsR.app.", so
// ".TsR.app.backup" has the prefix but is not taken for a staged copy.
bool BuildInstaller::isStagedName(const std::string& name, const std::string& appName) {
  std::string prefix = "." + appName + ".";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         isUUIDString(std::string_view(name).substr(prefix.size()));
}

int64_t BuildInstaller::removeStaged(const std::string& beside) {
  const std::string folder = parentPath(beside);
  const std::string appName = lastComponent(beside);
  int64_t removed = 0;
  for (auto& name : listNames(folder)) {
    if (!isStagedName(name, appName)) continue;
    // removeItem answers an error on failure, so an empty answer counts as removed. A copy still
    // waiting for swap matches too, so this must not run between install and swap.
    if (!removeItem(fs::path(folder) / name)) ++removed;
  }
  return removed;
}

namespace Quarantine {

int64_t clear(const std::string& bundle) {
  // The bundle itself is handled here because clearBelow touches only what lies under it. The
  // count is partial when the walk stops early.
  int64_t count = removeAttributeNoFollow(bundle, kQuarantineAttribute) ? 1 : 0;
  (void)clearBelow(bundle, kQuarantineAttribute, count);
  return count;
}

}  // namespace Quarantine

}  // namespace tsr
