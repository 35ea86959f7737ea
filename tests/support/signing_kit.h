#pragma once

// Signing keys made at run time, for tests that need signed and notarized
// application bundles: an anchor that certifies the team, the team's key,
// and a notary.

#include <filesystem>
#include <string>

#include "core/platform/code_signature.h"

namespace tsr::testing {

// Fails the running test with the failure of a step it needed done.
void failedStep(const CodeSignFailure& failure);

// The value of a signature-layer step the test needs done; a failure fails
// the test (and answers an empty value).
template <class T>
T required(CodeSignResult<T> result) {
  if (result) return std::move(result).value();
  failedStep(result.failure());
  return T{};
}

struct SigningKit {
  std::string team;
  SigningKeyPair anchor;
  SigningKeyPair teamKey;
  SigningKeyPair notary;
  // The team's certificate, issued by the anchor.
  std::string certificate;

  explicit SigningKit(std::string team = "ZR71NNB604");

  // The public keys a verifier trusts for this kit.
  CodeSignKeys keys() const { return CodeSignKeys{anchor.publicKey, notary.publicKey}; }

  // What signing or notarizing the bundle with this kit answers.
  CodeSignOutcome trySign(const std::filesystem::path& app) const;
  CodeSignOutcome tryNotarize(const std::filesystem::path& app) const;
  // The same where the test needs it done: a failure fails the test.
  void sign(const std::filesystem::path& app) const;
  void notarize(const std::filesystem::path& app) const;
  void signAndNotarize(const std::filesystem::path& app) const;
  // Puts `manifest` in place as the bundle's manifest, signed with the team
  // key and notarized, without signBundle's checks: how a team key that
  // signed some other manifest is played against a bundle. The format is the
  // one code_signature.h describes, written here apart from the signer.
  void signManifestText(const std::filesystem::path& app, const std::string& manifest) const;
};

}  // namespace tsr::testing
