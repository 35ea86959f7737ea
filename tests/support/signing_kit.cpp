#include "tests/support/signing_kit.h"

namespace tsr::testing {

SigningKit::SigningKit(std::string team)
    : team(std::move(team)),
      anchor(generateSigningKeyPair()),
      teamKey(generateSigningKeyPair()),
      notary(generateSigningKeyPair()),
      certificate(issueCertificate(anchor.privateKey, this->team, teamKey.publicKey)) {}

void SigningKit::sign(const std::filesystem::path& app) const {
  signBundle(app, team, certificate, teamKey.privateKey);
}

void SigningKit::notarize(const std::filesystem::path& app) const {
  notarizeBundle(app, notary.privateKey);
}

void SigningKit::signAndNotarize(const std::filesystem::path& app) const {
  sign(app);
  notarize(app);
}

}  // namespace tsr::testing
