#pragma once

// The signature primitive of the code-signature layer: raw Ed25519 keys and
// signatures through OpenSSL EVP, carried as Base64 texts (32-byte keys,
// 64-byte signatures).

#include <stdexcept>
#include <string>
#include <string_view>

namespace tsr {

// A bundle or key that cannot be signed as asked (code "not_signable"), or a
// key text that is not a key (code "bad_key").
class CodeSignError : public std::runtime_error {
 public:
  CodeSignError(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Base64 texts of a raw Ed25519 key pair; privateKey is the 32-byte seed.
struct SigningKeyPair {
  std::string privateKey;
  std::string publicKey;
};

SigningKeyPair generateSigningKeyPair();
// The public key of a private key text; CodeSignError "bad_key" when it is none.
std::string publicKeyOf(const std::string& privateKey);

// The signature of `message` by a private key text, as Base64; CodeSignError
// "bad_key" when the text is no key.
std::string signMessage(const std::string& privateKeyText, const std::string& message);
// Whether the Base64 signature is the public key's over `message`; false for
// texts that are no key or no signature.
bool signatureValid(const std::string& publicKeyText, const std::string& message,
                    const std::string& signatureText);
// Whether the text is the canonical Base64 of a raw 32-byte key.
bool isKeyText(std::string_view text);

}  // namespace tsr
