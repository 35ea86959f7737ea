#pragma once

// The signature primitive of the code-signature layer: raw Ed25519 keys and
// signatures through OpenSSL EVP, carried as Base64 texts (32-byte keys,
// 64-byte signatures).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/app_error.h"

namespace tsr {

// Why the signature layer could not do what it was asked: a bundle or key
// that cannot be signed as asked (code "not_signable"), a key text that is
// not a key ("bad_key"), a key pair OpenSSL could not make ("keygen_failed"),
// or a file call that failed ("io", with the error it made, already logged).
struct CodeSignFailure {
  std::string code;
  std::string message;
  std::optional<AppError> ioError;
};

// The value asked for, or why there is none.
template <class T>
class [[nodiscard]] CodeSignResult {
 public:
  CodeSignResult(T value) : value_(std::move(value)) {}
  CodeSignResult(CodeSignFailure failure) : failure_(std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok(): asking a failure for its value is a fault of the caller.
  const T& value() const& { return checked(), *value_; }
  T&& value() && { return checked(), std::move(*value_); }
  // Only when !ok().
  const CodeSignFailure& failure() const { return failure_; }

 private:
  void checked() const {
    if (!value_) {
      std::fprintf(stderr, "signature layer: %s\n", failure_.message.c_str());
      std::abort();
    }
  }
  std::optional<T> value_;
  CodeSignFailure failure_;
};

// What a step with no value answers when it succeeded.
struct CodeSignDone {};
using CodeSignOutcome = CodeSignResult<CodeSignDone>;

// Base64 texts of a raw Ed25519 key pair; privateKey is the 32-byte seed.
struct SigningKeyPair {
  std::string privateKey;
  std::string publicKey;
};

CodeSignResult<SigningKeyPair> generateSigningKeyPair();
// The public key of a private key text; "bad_key" when it is none.
CodeSignResult<std::string> publicKeyOf(const std::string& privateKey);

// The signature of `message` by a private key text, as Base64; "bad_key"
// when the text is no key.
CodeSignResult<std::string> signMessage(const std::string& privateKeyText, const std::string& message);
// Whether the Base64 signature is the public key's over `message`; false for
// texts that are no key or no signature.
[[nodiscard]] bool signatureValid(const std::string& publicKeyText, const std::string& message,
                    const std::string& signatureText);
// Whether the text is the canonical Base64 of a raw 32-byte key.
[[nodiscard]] bool isKeyText(std::string_view text);

}  // namespace tsr
