#pragma once

// The store rating is asked once per version, never on a version's first
// launch. The counts live in user defaults.

#include <memory>
#include <string>

#include "core/platform/user_defaults.h"

namespace tsr {

class RatingPrompt {
 public:
  static constexpr const char* launchesKey = "rating.launches";
  static constexpr const char* launchesVersionKey = "rating.launchesVersion";
  static constexpr const char* askedVersionKey = "review.promptedVersion";

  // Reads nothing.
  RatingPrompt(std::shared_ptr<UserDefaults> defaults, std::string version, bool enabled)
      : defaults_(std::move(defaults)), version_(std::move(version)), enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const std::string& version() const { return version_; }

  // The request was made for this version.
  bool asked() const;
  // Counts this launch (once per launch); true when the request is due.
  // The count saturates at the largest integer.
  bool launched();
  void markAsked();

 private:
  std::shared_ptr<UserDefaults> defaults_;
  std::string version_;
  bool enabled_;
};

}  // namespace tsr
