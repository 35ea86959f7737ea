/*
 * Declares the state an update goes through and the object that moves it along. UpdateNotice is an
 * immutable-style value holding a stage, a version and byte counts, from which labels, buttons and
 * progress are derived. Updater replaces its notice at each stage and calls onChange, so a view
 * reads notice() again instead of tracking steps itself. An update must reach ready before
 * relaunch() does anything, while finishAtQuit() needs just a staged copy.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/foundation/date.h"
#include "core/foundation/runtime.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/platform/http_transport.h"
#include "core/platform/user_defaults.h"
#include "core/update/build_info.h"
#include "core/update/build_refusal.h"
#include "core/update/update_installing.h"
#include "core/update/update_manifest.h"

namespace tsr {

// What the update bar shows.
class UpdateNotice {
 public:
  // The normal path runs from available through to ready in this order. A refusal at any step
  // leads to failed, from which update() can start again at downloading.
  enum class Kind { available, downloading, checking, installing, ready, failed };
  enum class Mark { tick, warning };

  static UpdateNotice available(std::string version) { return {Kind::available, std::move(version)}; }
  static UpdateNotice downloading(std::string version, int64_t received, int64_t total);
  static UpdateNotice checking(std::string version) { return {Kind::checking, std::move(version)}; }
  static UpdateNotice installing(std::string version) { return {Kind::installing, std::move(version)}; }
  static UpdateNotice ready(std::string version) { return {Kind::ready, std::move(version)}; }
  static UpdateNotice failed(std::string version) { return {Kind::failed, std::move(version)}; }

  Kind kind() const { return kind_; }
  const std::string& version() const { return version_; }
  int64_t received() const { return received_; }
  int64_t total() const { return total_; }

  std::string state() const;
  std::string text() const;
  std::optional<std::string> action() const;
  std::optional<std::string> menuTitle() const;
  bool closable() const;
  std::optional<Mark> mark() const;
  std::optional<double> progress() const;
  std::string downloadingLabel() const { return "Downloading " + version_ + "\u2026"; }

  // e.g. "5.0 of 10.0 MB".
  static std::string byteText(int64_t received, int64_t total);

  // Byte counts take part, so two downloading notices with different progress are unequal.
  bool operator==(const UpdateNotice&) const = default;

 private:
  // Private, so notices come from the named factories. The byte counts stay 0 except in
  // downloading().
  UpdateNotice(Kind kind, std::string version) : kind_(kind), version_(std::move(version)) {}
  Kind kind_;
  std::string version_;
  int64_t received_ = 0;
  int64_t total_ = 0;
};

// Installs one offered build from inside the running application: checks the
// folder, downloads the image while hashing it, compares the digest, has the
// installer stage it, and swaps it in on request. Main actor; made with
// std::make_shared. File and network work runs on the runtime's I/O lane.
class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // Both keys outlive the process: runUpdate writes them, and fail(), finishAtQuit() on a refusal
  // or reportInstalled() removes them.
  static constexpr const char* fromKey = "update.from";
  static constexpr const char* startedKey = "update.started";

  Updater(UpdateManifest manifest, std::string from, int64_t ownBuild, std::string runningApp,
          std::string downloads, std::shared_ptr<UpdateInstalling> installer,
          std::shared_ptr<HttpTransport> session, std::shared_ptr<UserDefaults> defaults,
          std::shared_ptr<Telemetry> telemetry, std::function<void(const std::string&)> openURL,
          std::function<void(const std::string&)> relaunch, Runtime runtime = Runtime::shared());

  Task<void> update();
  Task<void> relaunch();
  Task<void> finishAtQuit();
  void downloadInstead();
  void dismiss();

  // At launch: reports how the last update went, once.
  static void reportInstalled(const BuildInfo& build, UserDefaults& defaults,
                              Telemetry& telemetry, Date now);

  // Empty after a dismissal or downloadInstead(), and update() then does nothing.
  const std::optional<UpdateNotice>& notice() const { return notice_; }
  const std::string& version() const { return manifest_.version; }
  std::function<void()> onChange;

 private:
  using DownloadResult = std::variant<std::string, BuildRefusal>;
  static Task<void> runUpdate(std::weak_ptr<Updater> weak, Runtime runtime);
  static Task<void> runRelaunch(std::weak_ptr<Updater> weak, Runtime runtime);
  template <typename F>
  auto inBackground(F work) const {
    // The work can outlast the updater, so callers capture copies or a weak pointer, never this.
    return detached(std::move(work), runtime_.io());
  }
  Task<DownloadResult> download(const std::string& file);
  void fail(BuildRefusal refusal);
  void setNotice(std::optional<UpdateNotice> notice);

  // Must stay declared before notice_, whose first value reads the version from here during
  // construction.
  UpdateManifest manifest_;
  std::string from_;
  int64_t ownBuild_;
  std::string runningApp_;
  std::string downloads_;
  std::shared_ptr<UpdateInstalling> installer_;
  std::shared_ptr<HttpTransport> session_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<Telemetry> telemetry_;
  std::function<void(const std::string&)> openURL_;
  std::function<void(const std::string&)> relaunchApp_;
  // Path of the installed-but-not-swapped copy. Whoever swaps it empties this first, so one copy
  // is swapped at most once.
  std::optional<std::string> staged_;
  // True from an accepted tap until that run ends, across its waits; it keeps update() and
  // relaunch() from overlapping. Every exit that still has the updater must clear it.
  bool working_ = false;
  std::optional<UpdateNotice> notice_;
  Runtime runtime_;
};

}  // namespace tsr
