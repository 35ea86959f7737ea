#include "core/update/build_refusal.h"

namespace tsr {

std::string_view rawValue(BuildRefusal refusal) {
  switch (refusal) {
    case BuildRefusal::network: return "network";
    case BuildRefusal::httpStatus: return "http_status";
    case BuildRefusal::badHash: return "bad_hash";
    case BuildRefusal::badDMG: return "bad_dmg";
    case BuildRefusal::noApp: return "no_app";
    case BuildRefusal::wrongApp: return "wrong_app";
    case BuildRefusal::badSignature: return "bad_signature";
    case BuildRefusal::notNotarized: return "not_notarized";
    case BuildRefusal::notNewer: return "not_newer";
    case BuildRefusal::notWritable: return "not_writable";
    case BuildRefusal::installFailed: return "install_failed";
    case BuildRefusal::helperUnavailable: return "helper_unavailable";
  }
  return "install_failed";
}

std::optional<BuildRefusal> buildRefusalFromRawValue(std::string_view raw) {
  for (BuildRefusal refusal : kAllBuildRefusals) {
    if (rawValue(refusal) == raw) return refusal;
  }
  return std::nullopt;
}

}  // namespace tsr
