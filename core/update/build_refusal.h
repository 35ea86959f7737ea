#pragma once

// The fixed reason codes with which every step of the update road refuses.
// The raw values cross the installer's socket and reach telemetry, so they
// never change.

#include <array>
#include <optional>
#include <string_view>

namespace tsr {

enum class BuildRefusal {
  network,
  httpStatus,
  badHash,
  badDMG,
  noApp,
  wrongApp,
  badSignature,
  notNotarized,
  notNewer,
  notWritable,
  installFailed,
  // Answered by a forwarder to the installer service when it cannot reach it.
  helperUnavailable,
};

// Every case, in the fixed order above.
inline constexpr std::array<BuildRefusal, 12> kAllBuildRefusals = {
    BuildRefusal::network,      BuildRefusal::httpStatus,   BuildRefusal::badHash,
    BuildRefusal::badDMG,       BuildRefusal::noApp,        BuildRefusal::wrongApp,
    BuildRefusal::badSignature, BuildRefusal::notNotarized, BuildRefusal::notNewer,
    BuildRefusal::notWritable,  BuildRefusal::installFailed, BuildRefusal::helperUnavailable,
};

// "network", "http_status", "bad_hash", "bad_dmg", "no_app", "wrong_app",
// "bad_signature", "not_notarized", "not_newer", "not_writable",
// "install_failed", "helper_unavailable".
std::string_view rawValue(BuildRefusal refusal);
// Exact, case-sensitive match of the whole text; anything else gives nothing.
std::optional<BuildRefusal> buildRefusalFromRawValue(std::string_view raw);

}  // namespace tsr
