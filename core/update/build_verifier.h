#pragma once

#include <filesystem>
#include <optional>

#include "core/update/build_refusal.h"

namespace tsr {

// Checks a candidate application bundle before it is staged or swapped in.
class BuildVerifier {
 public:
  virtual ~BuildVerifier() = default;
  // A refusal, or nothing when the application is accepted. Synchronous.
  [[nodiscard]] virtual std::optional<BuildRefusal> verify(const std::filesystem::path& app) const = 0;
};

}  // namespace tsr
