/*
 * Decides whether a bundle is acceptable by translating the result of the bundle signature check
 * into a refusal or nothing. The team is fixed at construction, and without a valid one every
 * bundle is refused.
 */
#include "core/update/code_sign_verifier.h"

#include "core/platform/info_dictionary.h"

namespace tsr {

CodeSignVerifier::CodeSignVerifier(const Json& infoDictionary, CodeSignKeys keys)
    : CodeSignVerifier(infoString(infoDictionary, teamKey), std::move(keys)) {}

CodeSignVerifier::CodeSignVerifier(std::optional<std::string> team, CodeSignKeys keys)
    : team_(std::move(team)), keys_(std::move(keys)) {}

bool CodeSignVerifier::isValidTeam(std::string_view team) { return isValidTeamIdentifier(team); }

std::optional<BuildRefusal> CodeSignVerifier::verify(const std::filesystem::path& app) const {
  // Nothing about the application is looked at without a team to check it for.
  if (!team_ || !isValidTeam(*team_)) return BuildRefusal::badSignature;
  // There is no default case; a status outside the three falls through to the final return and is
  // refused.
  switch (checkBundleSignature(app, *team_, keys_).status) {
    case SignatureStatus::valid: return std::nullopt;
    case SignatureStatus::badSignature: return BuildRefusal::badSignature;
    case SignatureStatus::notNotarized: return BuildRefusal::notNotarized;
  }
  return BuildRefusal::badSignature;
}

}  // namespace tsr
