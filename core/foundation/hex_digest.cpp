/*
 * Turns bytes into hex text and computes SHA-256 through OpenSSL's EVP interface. The constructor
 * creates and initialises one context, updates feed it piece by piece, finish() reads the digest
 * out and the destructor frees it; of() runs that sequence for a single buffer.
 */
#include "core/foundation/hex_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tsr {

std::string hexDigest(std::span<const uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    // 0xA7 gives 'a' from its high nibble, then '7'.
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::span<const uint8_t> bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

// Finalising ends the context's run and nothing here initialises it again, so another message
// needs a new Sha256.
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  return digest;
}

Sha256Digest Sha256::of(std::span<const uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace tsr
