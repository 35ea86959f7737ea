/*
 * Keeps a launch count that restarts at a new version, and a separate record of the version
 * already asked about.
 */
#include "core/app/rating_prompt.h"

#include <limits>

namespace tsr {

bool RatingPrompt::asked() const { return defaults_->string(askedVersionKey) == version_; }

bool RatingPrompt::launched() {
  if (!enabled_ || asked()) return false;
  int64_t count = defaults_->integer(launchesKey).value_or(0);
  if (defaults_->string(launchesVersionKey) != version_) {
    defaults_->set(launchesVersionKey, version_);
    count = 0;
  }
  if (count < std::numeric_limits<int64_t>::max()) ++count;
  defaults_->set(launchesKey, count);
  // A version's first launch gives 1 and false, its second 2 and true.
  return count >= 2;
}

void RatingPrompt::markAsked() { defaults_->set(askedVersionKey, version_); }

}  // namespace tsr
