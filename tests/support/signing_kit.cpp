/*
 * Creates a chain of test keys and uses it to sign and notarize bundles. Ordinary signing goes
 * through signBundle and notarizeBundle, with required() turning a failure into a test failure.
 * signManifestText instead writes the signature files itself, using OpenSSL directly, so a test
 * can sign a manifest that signBundle would not produce. Its message layouts must match what the
 * verifier expects byte for byte.
 */
#include "tests/support/signing_kit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/foundation/hex_digest.h"
#include "core/platform/base64.h"
#include "core/foundation/json.h"
#include "support/temporary_folder.h"

namespace tsr::testing {
namespace {

std::string ed25519Signature(const std::string& privateKey, const std::string& message) {
  // Private keys are kept as base64 text of the raw key bytes, the form
  // EVP_PKEY_new_raw_private_key takes once decoded.
  const std::optional<std::vector<uint8_t>> seed = base64Decode(privateKey);
  if (!seed) throw std::runtime_error("not a key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // An Ed25519 signature is always 64 bytes.
  std::vector<uint8_t> signature(64);
  size_t size = signature.size();
  // The digest argument is null because Ed25519 hashes internally and OpenSSL refuses a separate
  // one; it also needs the whole message in a single EVP_DigestSign call. A null key or context is
  // caught first by the short circuit.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return base64Encode(signature);
}

}  // namespace

// ADD_FAILURE marks the test failed without leaving it, so required() goes on to return an empty
// value and later steps still run.
void failedStep(const CodeSignFailure& failure) {
  ADD_FAILURE() << "signature layer failed (" << failure.code << "): " << failure.message;
}

// Members are initialised in the order they are declared, so the anchor and team key exist before
// the certificate that needs them. this->team is the member; the parameter of the same name has
// been moved from by then.
SigningKit::SigningKit(std::string team)
    : team(std::move(team)),
      anchor(required(generateSigningKeyPair())),
      teamKey(required(generateSigningKeyPair())),
      notary(required(generateSigningKeyPair())),
      certificate(required(issueCertificate(anchor.privateKey, this->team, teamKey.publicKey))) {}

CodeSignOutcome SigningKit::trySign(const std::filesystem::path& app) const {
  return signBundle(app, team, certificate, teamKey.privateKey);
}

CodeSignOutcome SigningKit::tryNotarize(const std::filesystem::path& app) const {
  return notarizeBundle(app, notary.privateKey);
}

void SigningKit::sign(const std::filesystem::path& app) const { required(trySign(app)); }

void SigningKit::notarize(const std::filesystem::path& app) const { required(tryNotarize(app)); }

void SigningKit::signManifestText(const std::filesystem::path& app,
                                  const std::string& manifest) const {
  const std::filesystem::path folder = app / "Contents" / "CodeSignature";
  std::filesystem::create_directories(folder);
  writeFile(folder / "certificate.json", certificate);
  writeFile(folder / "manifest.json", manifest);
  // The zero byte is added as a char because one inside a string literal would end the text there.
  // It separates the label from the manifest, and the label keeps a manifest signature from
  // serving as a notarization.
  writeFile(folder / "manifest.sig",
            ed25519Signature(teamKey.privateKey, std::string("tsr manifest") + '\0' + manifest) +
                "\n");
  // The digest covers exactly the bytes written to manifest.json, so reformatting that file would
  // break the notarization as well as the signature.
  const std::vector<uint8_t> bytes = bytesOf(manifest);
  const std::string digest = hexDigest(Sha256::of(bytes));
  const std::string signature = ed25519Signature(
      notary.privateKey, std::string("tsr notarization") + '\0' + team + '\0' + digest);
  writeFile(folder / "notarization.json",
            Json{{"team", team}, {"manifest", digest}, {"signature", signature}}.dump());
}

void SigningKit::signAndNotarize(const std::filesystem::path& app) const {
  // Signing comes first because the notarization is tied to the manifest that signing writes.
  sign(app);
  notarize(app);
}

}  // namespace tsr::testing
