#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/foundation/runtime.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/platform/user_defaults.h"
#include "core/update/build_info.h"
#include "core/update/update_manifest.h"

namespace tsr {

// The offer of a newer build.
struct UpdatePrompt {
  std::string version;
  std::string url;

  std::string title() const { return "Update available: Tessarine " + version; }
  bool operator==(const UpdatePrompt&) const = default;
};

// Checks the maker's manifest once per launch, on the direct channel only, and
// offers a newer build unless the user dismissed it. Main actor; made with
// std::make_shared so a check in flight never outlives it unsafely.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
 public:
  static std::string manifestURL();
  static constexpr const char* dismissedBuildKey = "update.dismissedBuild";
  static constexpr const char* checkEvent = "update_check";

  UpdateChecker(BuildInfo build, std::shared_ptr<UpdateFetcher> fetcher,
                std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Telemetry> telemetry,
                std::function<void(const std::string& url)> openURL,
                std::string manifestURL = UpdateChecker::manifestURL(),
                Runtime runtime = Runtime::shared());

  // Every call after the first returns the first check's outcome, fetching
  // once. The check is the checker's own: a cancelled caller does not stop it.
  Task<UpdateCheckOutcome> checkAtLaunch();
  void download();
  void dismiss();

  const std::optional<UpdatePrompt>& prompt() const { return prompt_; }
  std::function<void()> onChange;

 private:
  static Task<UpdateCheckOutcome> runCheck(std::weak_ptr<UpdateChecker> weak, MainActor& main);
  void setPrompt(std::optional<UpdatePrompt> prompt);

  BuildInfo build_;
  std::shared_ptr<UpdateFetcher> fetcher_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<Telemetry> telemetry_;
  std::function<void(const std::string&)> openURL_;
  std::optional<UpdatePrompt> prompt_;
  std::optional<Task<UpdateCheckOutcome>> check_;
  std::optional<int64_t> shownBuild_;
  std::string manifestURL_;
  std::string host_;  // of the manifest's URL: the only host a download may come from
  Runtime runtime_;
};

// The own build number: decimal with an optional sign, else 0.
int64_t ownBuildNumber(const std::string& text);

}  // namespace tsr
