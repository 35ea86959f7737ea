/*
 * Drives an update from the user's tap to the swapped application, and words each stage for
 * display. runUpdate goes through the folder check, download, digest comparison and staging,
 * replacing the notice as it goes; runRelaunch or finishAtQuit later swaps the staged copy in.
 * State is touched on the main actor, while blocking work runs in the background on captured
 * copies. The two run coroutines drop their strong reference before each long wait and take it
 * again afterwards, stopping if the updater is gone. Two saved defaults link the attempt to
 * reportInstalled at a later launch.
 */
#include "core/update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/foundation/hex_digest.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/retake.h"
#include "core/platform/system_calls.h"
#include "core/platform/uuid.h"
#include "core/platform/whole_file.h"

namespace tsr {

namespace {

std::string lowercased(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing file is an ordinary case here, since a download refused on its status never creates
// one.
void removeIgnoringErrors(const std::string& path) { systemCalls().unlink(path.c_str()); }

}  // namespace

UpdateNotice UpdateNotice::downloading(std::string version, int64_t received, int64_t total) {
  UpdateNotice notice(Kind::downloading, std::move(version));
  notice.received_ = received;
  notice.total_ = total;
  return notice;
}

std::string UpdateNotice::state() const {
  switch (kind_) {
    case Kind::available: return "available";
    case Kind::downloading: return "downloading";
    case Kind::checking: return "checking";
    case Kind::installing: return "installing";
    case Kind::ready: return "ready";
    case Kind::failed: return "failed";
  }
  return {};
}

std::string UpdateNotice::text() const {
  switch (kind_) {
    case Kind::available: return "Update available: Tessarine " + version_;
    case Kind::downloading: return downloadingLabel() + " " + byteText(received_, total_);
    case Kind::checking: return "Checking\u2026";
    case Kind::installing: return "Installing\u2026";
    case Kind::ready: return version_ + " is ready";
    case Kind::failed: return "Update failed";
  }
  return {};
}

// Each label matches a method that accepts that kind: update() for available, relaunch() for ready
// and downloadInstead() for failed.
std::optional<std::string> UpdateNotice::action() const {
  switch (kind_) {
    case Kind::available: return "Update";
    case Kind::ready: return "Relaunch";
    case Kind::failed: return "Download instead";
    default: return std::nullopt;
  }
}

std::optional<std::string> UpdateNotice::menuTitle() const {
  switch (kind_) {
    case Kind::available:
    // A failed notice offers a retry in the menu, which works because runUpdate accepts the failed
    // kind as well as available.
    case Kind::failed: return "Update to " + version_ + "\u2026";
    case Kind::ready: return "Relaunch to finish updating";
    default: return std::nullopt;
  }
}

// Keep these kinds the same as those dismiss() accepts, or a close button would do nothing.
bool UpdateNotice::closable() const {
  return kind_ == Kind::available || kind_ == Kind::ready || kind_ == Kind::failed;
}

std::optional<UpdateNotice::Mark> UpdateNotice::mark() const {
  if (kind_ == Kind::ready) return Mark::tick;
  if (kind_ == Kind::failed) return Mark::warning;
  return std::nullopt;
}

// Gives the filled share of the bar, or nothing for kinds without one. 5 of 10 bytes gives 0.5, an
// unknown total gives 0, and the bar stays full while checking and installing.
std::optional<double> UpdateNotice::progress() const {
  switch (kind_) {
    case Kind::downloading:
      if (total_ <= 0) return 0.0;
      return std::clamp(static_cast<double>(received_) / static_cast<double>(total_), 0.0, 1.0);
    case Kind::checking:
    case Kind::installing: return 1.0;
    default: return std::nullopt;
  }
}

std::string UpdateNotice::byteText(int64_t received, int64_t total) {
  // Received never shows above the total: 12 MB of 10 reads "10.0 of 10.0 MB". With no positive
  // total both numbers show as 0.0.
  received = total <= 0 ? std::min<int64_t>(received, 0) : std::min(received, total);
  auto megabytes = [](int64_t bytes) {
    return static_cast<double>(std::max<int64_t>(bytes, 0)) / 1048576.0;
  };
  // Ample room: the largest int64_t prints as 8796093022208.0, so the longest text is 37
  // characters plus the terminator.
  char text[96];
  std::snprintf(text, sizeof text, "%.1f of %.1f MB", megabytes(received), megabytes(total));
  return text;
}

Updater::Updater(UpdateManifest manifest, std::string from, int64_t ownBuild,
                 std::string runningApp, std::string downloads,
                 std::shared_ptr<UpdateInstalling> installer,
                 std::shared_ptr<HttpTransport> session, std::shared_ptr<UserDefaults> defaults,
                 std::shared_ptr<Telemetry> telemetry,
                 std::function<void(const std::string&)> openURL,
                 std::function<void(const std::string&)> relaunch, Runtime runtime)
    : manifest_(std::move(manifest)),
      from_(std::move(from)),
      ownBuild_(ownBuild),
      runningApp_(std::move(runningApp)),
      downloads_(std::move(downloads)),
      installer_(std::move(installer)),
      session_(std::move(session)),
      defaults_(std::move(defaults)),
      telemetry_(std::move(telemetry)),
      openURL_(std::move(openURL)),
      relaunchApp_(std::move(relaunch)),
      notice_(UpdateNotice::available(manifest_.version)),
      runtime_(runtime) {}

// The notice is replaced before onChange runs, so a listener that reads notice() sees the new one.
void Updater::setNotice(std::optional<UpdateNotice> notice) {
  notice_ = std::move(notice);
  if (onChange) onChange();
}

// Ends an attempt in the failed notice and drops both saved keys, so the next launch does not
// report it as installed. Clearing working_ and deleting the image are left to the caller.
void Updater::fail(BuildRefusal refusal) {
  telemetry_->track("update_failed", {{"cause", std::string(rawValue(refusal))}});
  defaults_->remove(fromKey);
  defaults_->remove(startedKey);
  setNotice(UpdateNotice::failed(manifest_.version));
}

Task<void> Updater::update() { return runUpdate(weak_from_this(), runtime_); }

Task<void> Updater::runUpdate(std::weak_ptr<Updater> weak, Runtime runtime) {
  MainActor& main = runtime.main();
  std::shared_ptr<Updater> self;
  if (!co_await retake(weak, self, main)) co_return;
  // One run at a time, and only from a notice that offers an update. A second tap during a
  // download ends here, before any telemetry.
  if (self->working_ || !self->notice_ ||
      (self->notice_->kind() != UpdateNotice::Kind::available &&
       self->notice_->kind() != UpdateNotice::Kind::failed)) {
    co_return;
  }
  self->working_ = true;
  self->telemetry_->track("update_install_tap", {{"version", self->manifest_.version}});

  auto installer = self->installer_;
  std::string runningApp = self->runningApp_;
  Task<std::optional<BuildRefusal>> writable =
      self->inBackground([installer, runningApp] { return installer->checkWritable(runningApp); });
  self.reset();  // not held across the wait
  std::optional<BuildRefusal> refusal = co_await writable;
  if (!co_await retake(weak, self, main)) co_return;
  if (refusal) {
    self->fail(*refusal);
    self->working_ = false;
    co_return;
  }

  // Saved once the folder check has passed and before the download, so the reported time covers
  // the transfer too. On success both keys stay in place for reportInstalled.
  self->defaults_->set(fromKey, self->from_);
  self->defaults_->set(startedKey, Date::now());
  // Each attempt gets a new name, so the exclusive create in download() does not collide with a
  // file left by an earlier attempt.
  std::string file = self->downloads_ + "/update-" + newUUIDString() + ".dmg";
  self->setNotice(UpdateNotice::downloading(self->manifest_.version, 0, 0));

  Task<DownloadResult> downloading = self->download(file);
  self.reset();
  DownloadResult result = co_await downloading;
  // Progress was queued on the main actor before the result; let it land first.
  co_await resumeOn(main);
  // With the updater gone no one else knows this file name, so the image is deleted before
  // stopping.
  if (!co_await retake(weak, self, main)) {
    removeIgnoringErrors(file);
    co_return;
  }
  if (auto* r = std::get_if<BuildRefusal>(&result)) {
    self->fail(*r);
    removeIgnoringErrors(file);
    self->working_ = false;
    co_return;
  }

  self->setNotice(UpdateNotice::checking(self->manifest_.version));
  // Only the manifest's digest is lowercased, so the comparison relies on hexDigest writing
  // lowercase. It must come before install, which is handed the file by path.
  if (std::get<std::string>(result) != lowercased(self->manifest_.sha256)) {
    self->fail(BuildRefusal::badHash);
    removeIgnoringErrors(file);
    self->working_ = false;
    co_return;
  }

  self->setNotice(UpdateNotice::installing(self->manifest_.version));
  int64_t ownBuild = self->ownBuild_;
  Task<InstallOutcome> installing = self->inBackground(
      [installer, file, runningApp, ownBuild] { return installer->install(file, runningApp, ownBuild); });
  self.reset();
  InstallOutcome outcome = co_await installing;
  // Deleted before the updater is taken again, so the image goes whatever the outcome and even if
  // the updater no longer exists.
  removeIgnoringErrors(file);
  if (!co_await retake(weak, self, main)) co_return;
  if (outcome.staged) {
    self->staged_ = outcome.staged;
    self->setNotice(UpdateNotice::ready(self->manifest_.version));
  } else {
    self->fail(outcome.refusal.value_or(BuildRefusal::installFailed));
  }
  self->working_ = false;
}

// Writes the body to file and hashes it in the same pass, answering with the hex digest or a
// refusal. A partly written file stays on disk after a refusal; runUpdate removes it.
Task<Updater::DownloadResult> Updater::download(const std::string& file) {
  auto session = session_;
  std::string url = manifest_.url;
  std::weak_ptr<Updater> weak = weak_from_this();
  std::string version = manifest_.version;
  MainActor* main = &runtime_.main();
  // The transfer runs in background work; progress reaches the main actor in
  // order, before the result does.
  return inBackground([session, url, file, weak, version, main]() -> DownloadResult {
    std::optional<BuildRefusal> refusal;
    int fd = -1;
    Sha256 hasher;
    int64_t received = 0;
    int64_t expected = -1;
    auto result = session->get(
        url, 30,
        [&](const HttpTransport::Head& head) {
          if (head.status != 200) {
            // The cause is recorded before stopping, because the transfer's own result could only
            // be reported as a network refusal.
            refusal = BuildRefusal::httpStatus;
            return false;
          }
          // A fresh name, created exclusively and privately, never through a link.
          fd = systemCalls().open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
          if (fd < 0) {
            refusal = BuildRefusal::network;
            return false;
          }
          expected = head.expectedLength;
          return true;
        },
        [&](std::span<const uint8_t> block) {
          if (refusal || fd < 0) return false;
          if (writeWhole(fd, block.data(), block.size()) != 0) {
            refusal = BuildRefusal::network;
            return false;
          }
          // Hashed after the write succeeds, so the digest covers exactly the blocks that were
          // written.
          hasher.update(block);
          received += static_cast<int64_t>(block.size());
          // Keeps the total from falling below what has arrived: an expected length of -1 with
          // 4096 bytes received gives a total of 4096.
          int64_t total = std::max(expected, received);
          main->enqueue([weak, version, received, total] {
            if (auto self = weak.lock()) {
              // The notice may have moved on by the time this runs; late progress must not
              // overwrite a later stage.
              if (self->notice_ && self->notice_->kind() == UpdateNotice::Kind::downloading) {
                self->setNotice(UpdateNotice::downloading(version, received, total));
              }
            }
          });
          return true;
        });
    if (fd >= 0) systemCalls().close(fd);
    // Checked before the transfer result, so a 404 is reported as httpStatus and not as network.
    if (refusal) return *refusal;
    if (result != HttpTransport::Result::completed) return BuildRefusal::network;
    Sha256Digest digest = hasher.finish();
    return hexDigest(digest);
  });
}

Task<void> Updater::relaunch() { return runRelaunch(weak_from_this(), runtime_); }

Task<void> Updater::runRelaunch(std::weak_ptr<Updater> weak, Runtime runtime) {
  MainActor& main = runtime.main();
  std::shared_ptr<Updater> self;
  if (!co_await retake(weak, self, main)) co_return;
  if (self->working_ || !self->staged_ || !self->notice_ ||
      self->notice_->kind() != UpdateNotice::Kind::ready) {
    co_return;
  }
  self->working_ = true;
  self->telemetry_->track("update_relaunch_tap", {{"version", self->manifest_.version}});
  std::string staged = *self->staged_;
  // Taken before the wait, so finishAtQuit finds nothing to swap while this swap runs. After a
  // failed swap the user has to download again.
  self->staged_.reset();
  auto installer = self->installer_;
  std::string runningApp = self->runningApp_;
  Task<std::optional<BuildRefusal>> swapping =
      self->inBackground([installer, staged, runningApp] { return installer->swap(staged, runningApp); });
  self.reset();
  std::optional<BuildRefusal> refusal = co_await swapping;
  if (!co_await retake(weak, self, main)) co_return;
  if (!refusal) {
    // The new process starts only once the copy is in place. The saved keys are left for it to
    // report.
    if (self->relaunchApp_) self->relaunchApp_(self->runningApp_);
  } else {
    self->fail(*refusal);
  }
  self->working_ = false;
}

// Swaps in a staged copy that was not relaunched, including one whose ready notice was dismissed,
// since it looks at staged_ and not at the notice. A failure goes to telemetry and clears the
// keys, with no notice shown.
Task<void> Updater::finishAtQuit() {
  co_await ensureOn(runtime_.main());
  if (!staged_) co_return;
  std::string staged = *staged_;
  staged_.reset();
  auto installer = installer_;
  auto telemetry = telemetry_;
  auto defaults = defaults_;
  std::string runningApp = runningApp_;
  // Runs at quit: everything it needs is held here, not through the updater.
  Task<std::optional<BuildRefusal>> swapping =
      inBackground([installer, staged, runningApp] { return installer->swap(staged, runningApp); });
  std::optional<BuildRefusal> refusal = co_await swapping;
  if (refusal) {
    telemetry->track("update_failed", {{"cause", std::string(rawValue(*refusal))}});
    defaults->remove(fromKey);
    defaults->remove(startedKey);
  }
}

// Hands the verified manifest URL to openURL_ as the way out after a failure, then clears the
// notice, so a second call does nothing.
void Updater::downloadInstead() {
  if (!notice_ || notice_->kind() != UpdateNotice::Kind::failed) return;
  telemetry_->track("update_download_tap", {{"version", manifest_.version}});
  if (openURL_) openURL_(manifest_.url);
  setNotice(std::nullopt);
}

void Updater::dismiss() {
  if (!notice_) return;
  auto kind = notice_->kind();
  if (kind != UpdateNotice::Kind::available && kind != UpdateNotice::Kind::ready &&
      kind != UpdateNotice::Kind::failed) {
    return;
  }
  telemetry_->track("update_prompt_dismiss",
                    {{"version", manifest_.version}, {"state", notice_->state()}});
  // A dismissed offer or failure is remembered by build number under the key UpdateChecker calls
  // dismissedBuildKey, so the two spellings must agree. A ready build is not remembered: it is
  // still staged for quitting.
  if (kind != UpdateNotice::Kind::ready) {
    defaults_->set("update.dismissedBuild", manifest_.build);
  }
  setNotice(std::nullopt);
}

void Updater::reportInstalled(const BuildInfo& build, UserDefaults& defaults, Telemetry& telemetry,
                              Date now) {
  auto from = defaults.string(fromKey);
  if (!from) return;
  auto started = defaults.date(startedKey);
  // Both keys go before the remaining checks, so an attempt is looked at once, even when nothing
  // is reported.
  defaults.remove(fromKey);
  defaults.remove(startedKey);
  // An unchanged version means the swap did not take effect. From "1.2" to "1.3", started 90.7
  // seconds ago, reports 90 seconds; a clock set back reports 0.
  if (*from == build.shortVersion || !started) return;
  double elapsed = now.secondsSinceReferenceDate - started->secondsSinceReferenceDate;
  int64_t seconds = elapsed > 0 ? static_cast<int64_t>(std::trunc(elapsed)) : 0;
  telemetry.track("update_installed",
                  {{"from", *from}, {"to", build.shortVersion}, {"seconds", seconds}});
}

}  // namespace tsr
