/*
 * Fetches the update manifest, compares its build with the running one and keeps the prompt that
 * offers a newer build. checkAtLaunch stores one task and gives its result to every caller;
 * runCheck lets go of the checker while the fetch is pending and takes it back on the main actor
 * before using its state. The prompt then stays until download or dismiss clears it, and dismiss
 * also records the build number that later checks compare with.
 */
#include "core/update/update_checker.h"

#include <charconv>

#include "core/foundation/main_actor.h"
#include "core/foundation/retake.h"

namespace tsr {

std::string UpdateChecker::manifestURL() {
  return "https://" + makerHost() + "/apps/tsr/version.json";
}

// Anything but one whole number in range gives 0, so that every positive manifest build counts as
// newer: "+412" gives 412, while "", "1.2" and "412b" give 0.
int64_t ownBuildNumber(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// host_ is worked out from the stored address, because the parameter has been moved from by then.
// This needs manifestURL_ to be declared before host_ in the class.
UpdateChecker::UpdateChecker(BuildInfo build, std::shared_ptr<UpdateFetcher> fetcher,
                             std::shared_ptr<UserDefaults> defaults,
                             std::shared_ptr<Telemetry> telemetry,
                             std::function<void(const std::string&)> openURL,
                             std::string manifestURL, Runtime runtime)
    : build_(std::move(build)),
      fetcher_(std::move(fetcher)),
      defaults_(std::move(defaults)),
      telemetry_(std::move(telemetry)),
      openURL_(std::move(openURL)),
      manifestURL_(std::move(manifestURL)),
      host_(urlHost(manifestURL_).value_or(makerHost())),
      runtime_(runtime) {}

Task<UpdateCheckOutcome> UpdateChecker::checkAtLaunch() {
  // Moves to the main actor first, so that the test and the setting of check_ below cannot
  // interleave with another call.
  co_await ensureOn(runtime_.main());
  if (build_.channel != BuildChannel::direct) co_return UpdateCheckOutcome::skipped();
  // Stored before the first suspension, so overlapping calls share one fetch;
  // under a token of its own, so no caller's cancellation reaches it.
  if (!check_) {
    CancelScope own{CancelToken()};
    check_ = runCheck(weak_from_this(), runtime_.main());
  }
  // Awaits a copy and leaves the stored task in place. Nothing here clears it, so a later call
  // gets the first outcome again, even a failed one.
  Task<UpdateCheckOutcome> check = *check_;
  co_return co_await check;
}

Task<UpdateCheckOutcome> UpdateChecker::runCheck(std::weak_ptr<UpdateChecker> weak, MainActor& main) {
  std::shared_ptr<UpdateFetcher> fetcher;
  std::string url;
  {
    // The strong reference ends with this block, so a slow fetch does not keep the checker alive.
    // Only the fetcher and the address are carried across the wait.
    auto self = weak.lock();
    if (!self) co_return UpdateCheckOutcome::failed(UpdateCheckFailure::network);
    fetcher = self->fetcher_;
    url = self->manifestURL_;
  }
  std::optional<UpdateFetchReply> reply;
  try {
    Task<UpdateFetchReply> fetch = fetcher->fetch(url);
    reply = co_await fetch;
  } catch (...) {
    // A thrown error leaves the reply empty, which is reported below as a network failure.
    reply.reset();
  }
  std::shared_ptr<UpdateChecker> self;
  // Without the checker there is no telemetry and no prompt, so the check ends here.
  if (!co_await retake(weak, self, main)) co_return UpdateCheckOutcome::failed(UpdateCheckFailure::network);

  UpdateCheckOutcome outcome = UpdateCheckOutcome::failed(UpdateCheckFailure::network);
  std::optional<int64_t> remoteBuild;
  if (!reply) {
    outcome = UpdateCheckOutcome::failed(UpdateCheckFailure::network);
  } else if (reply->status != 200) {
    outcome = UpdateCheckOutcome::failed(UpdateCheckFailure::httpStatus);
  } else {
    auto parsed = UpdateManifestParser::parse(reply->body, self->host_);
    // Kept even when the manifest is rejected, so that telemetry can still name the build if one
    // was read.
    remoteBuild = parsed.build;
    if (auto* failure = std::get_if<UpdateCheckFailure>(&parsed.result)) {
      outcome = UpdateCheckOutcome::failed(*failure);
    } else {
      const auto& manifest = std::get<UpdateManifest>(parsed.result);
      // Only a strictly greater build is an update: with 412 running, a manifest for 412 or 411
      // gives none.
      if (manifest.build > ownBuildNumber(self->build_.build)) {
        outcome = UpdateCheckOutcome::available(manifest);
      } else {
        outcome = UpdateCheckOutcome::none(manifest.build);
      }
    }
  }

  TelemetryProperties properties;
  switch (outcome.kind()) {
    case UpdateCheckOutcome::Kind::none: properties.emplace("result", "none"); break;
    case UpdateCheckOutcome::Kind::available: properties.emplace("result", "available"); break;
    default:
      properties.emplace("result", "failed");
      properties.emplace("cause", std::string(rawValue(outcome.failure())));
      break;
  }
  if (remoteBuild) properties.emplace("remote_build", *remoteBuild);
  self->telemetry_->track(checkEvent, properties);

  if (outcome.kind() == UpdateCheckOutcome::Kind::available) {
    const UpdateManifest& manifest = outcome.manifest();
    auto dismissed = self->defaults_->integer(dismissedBuildKey);
    // A dismissal covers that build and all lower ones: after dismissing 415, 415 stays hidden and
    // 416 is shown.
    if (!dismissed || *dismissed < manifest.build) {
      // Set before the prompt, because setPrompt runs onChange at once and a dismiss from there
      // needs this number.
      self->shownBuild_ = manifest.build;
      self->setPrompt(UpdatePrompt{manifest.version, manifest.url});
      self->telemetry_->track("update_prompt_shown", {{"version", manifest.version}});
    }
  }
  co_return outcome;
}

void UpdateChecker::setPrompt(std::optional<UpdatePrompt> prompt) {
  // Compared before the move below empties the argument. onChange runs last, so a handler already
  // sees the new prompt.
  bool changed = prompt != prompt_;
  prompt_ = std::move(prompt);
  if (changed && onChange) onChange();
}

// Unlike dismiss, this records no build, so a later check may offer the same one again.
void UpdateChecker::download() {
  if (!prompt_) return;
  UpdatePrompt prompt = *prompt_;
  telemetry_->track("update_download_tap", {{"version", prompt.version}});
  if (openURL_) openURL_(prompt.url);
  setPrompt(std::nullopt);
}

void UpdateChecker::dismiss() {
  if (!prompt_) return;
  if (shownBuild_) defaults_->set(dismissedBuildKey, *shownBuild_);
  // Reads the version from prompt_, so it has to come before the prompt is cleared.
  telemetry_->track("update_prompt_dismiss", {{"version", prompt_->version}});
  setPrompt(std::nullopt);
}

}  // namespace tsr
