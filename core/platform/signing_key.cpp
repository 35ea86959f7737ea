/*
 * Makes Ed25519 keys, signs and verifies, taking and giving keys and signatures as Base64 text.
 * Each text is decoded and its length checked before OpenSSL sees it, and each length OpenSSL
 * reports is checked before the bytes are encoded. A private key text holds the seed alone, from
 * which OpenSSL derives the public half, so signing and publicKeyOf need no second input. OpenSSL
 * objects sit in unique_ptr owners, which free them on early returns.
 */
#include "core/platform/signing_key.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/platform/base64.h"

namespace tsr {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

std::string base64(const std::string& bytes) {
  return base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Exactly `size` bytes in canonical Base64, or nothing.
std::optional<std::string> unbase64(std::string_view text, size_t size) {
  std::optional<std::vector<uint8_t>> bytes = base64Decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

CodeSignFailure badKey(std::string message) { return CodeSignFailure{"bad_key", std::move(message), {}}; }

// The key of a private key text, or null when the text is none.
Pkey privateKey(const std::string& text) {
  // Bad Base64, a wrong length and a refusal by OpenSSL all leave `key` null, so callers need a
  // single test.
  std::optional<std::string> seed = unbase64(text, kKeyBytes);
  EVP_PKEY* key = nullptr;
  if (seed) {
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(seed->data()),
                                       seed->size());
  }
  return Pkey(key);
}

std::optional<std::string> rawPublicKey(EVP_PKEY* key) {
  std::string raw(kKeyBytes, '\0');
  // Read by the call as the room available and overwritten with the length stored, which is why it
  // is compared again afterwards.
  size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
      size != kKeyBytes) {
    return std::nullopt;
  }
  return base64(raw);
}

}  // namespace

CodeSignResult<std::string> signMessage(const std::string& privateKeyText,
                                        const std::string& message) {
  Pkey key = privateKey(privateKeyText);
  if (!key) return badKey("not an Ed25519 private key");
  DigestCtx ctx(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  size_t size = signature.size();
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL offers it only as a one-shot
  // operation: the whole message goes to EVP_DigestSign at once, with no update steps.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != kSignatureBytes) {
    return badKey("the key could not sign");
  }
  return base64(signature);
}

bool signatureValid(const std::string& publicKeyText, const std::string& message,
                    const std::string& signatureText) {
  // A malformed text answers false just as a mismatch does; a caller that must tell them apart can
  // ask isKeyText about the key first.
  std::optional<std::string> raw = unbase64(publicKeyText, kKeyBytes);
  std::optional<std::string> signature = unbase64(signatureText, kSignatureBytes);
  if (!raw || !signature) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(raw->data()),
                                       raw->size()));
  DigestCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 is a match. A mismatch gives 0 and an error may give a negative value, which a plain
  // truth test would take for success.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                          signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Tests the form only: a private and a public key text are both 32 bytes, so it cannot tell one
// from the other.
bool isKeyText(std::string_view text) { return unbase64(text, kKeyBytes).has_value(); }

CodeSignResult<SigningKeyPair> generateSigningKeyPair() {
  const CodeSignFailure failed{"keygen_failed", "Ed25519 key generation failed", {}};
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return failed;
  }
  // Owned from here on, so the failure returns below free the key.
  Pkey key(raw);
  std::string seed(kKeyBytes, '\0');
  size_t size = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &size) != 1 ||
      size != kKeyBytes) {
    return failed;
  }
  std::optional<std::string> publicKey = rawPublicKey(key.get());
  if (!publicKey) return failed;
  return SigningKeyPair{base64(seed), std::move(*publicKey)};
}

CodeSignResult<std::string> publicKeyOf(const std::string& privateKeyText) {
  Pkey key = privateKey(privateKeyText);
  if (!key) return badKey("not an Ed25519 private key");
  std::optional<std::string> publicKey = rawPublicKey(key.get());
  if (!publicKey) return badKey("not an Ed25519 key");
  return std::move(*publicKey);
}

}  // namespace tsr
