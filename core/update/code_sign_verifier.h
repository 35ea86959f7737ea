#pragma once

// Accepts an application only when it is signed by the maker's team and
// notarized. The team is not built in: it comes from the running (host)
// application's Info.json, under teamKey. The trust anchors (the key that
// certifies teams and the notary's key) are public keys given as settings,
// defaulting to the built-in ones.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/code_signature.h"
#include "core/foundation/json.h"
#include "core/update/build_verifier.h"

namespace tsr {

class CodeSignVerifier final : public BuildVerifier {
 public:
  // The Info.json key that holds the maker's team identifier.
  static constexpr std::string_view teamKey = "TsrTeamID";

  // team = the string under teamKey; anything else (missing, a number, not
  // an object at all) leaves no team, so every verify answers badSignature.
  explicit CodeSignVerifier(const Json& infoDictionary,
                            CodeSignKeys keys = CodeSignKeys::builtIn());
  CodeSignVerifier(std::optional<std::string> team, CodeSignKeys keys);

  const std::optional<std::string>& team() const { return team_; }
  const CodeSignKeys& keys() const { return keys_; }

  // True when the team is present, not empty, and every character is a
  // letter or a number by its Unicode properties.
  static bool isValidTeam(std::string_view team);

  // badSignature for no valid team, an unsigned bundle, a certificate that is
  // not the team's or not from the anchor, or a tree that differs from its
  // signed manifest; notNotarized when all that holds but the notarization
  // does not. Nothing is logged here.
  [[nodiscard]] std::optional<BuildRefusal> verify(const std::filesystem::path& app) const override;

 private:
  std::optional<std::string> team_;
  CodeSignKeys keys_;
};

}  // namespace tsr
