#pragma once

// The code-signature layer: Ed25519 signatures (OpenSSL EVP) over a manifest
// of an application bundle's whole tree.
//
// APP/Contents/CodeSignature/ holds four files:
//   manifest.json     {"format":"tsr-manifest-1","identifier":ID,"entries":[...]}
//                     ID is the bundle's CFBundleIdentifier. One entry per item
//                     below APP outside Contents/CodeSignature (nested bundles
//                     included), sorted by path bytes, path relative to APP with
//                     "/" separators:
//                       {"path":P,"type":"directory","mode":"0755"}
//                       {"path":P,"type":"file","mode":"0644","sha256":HEX}
//                       {"path":P,"type":"link","target":T}
//                     mode is the permission bits as four octal digits.
//   manifest.sig      Base64 of the team key's signature over
//                     "tsr manifest" NUL + the exact bytes of manifest.json.
//   certificate.json  {"team":TEAM,"key":PUB,"signature":SIG}: the anchor key's
//                     signature over "tsr certificate" NUL TEAM NUL PUB.
//   notarization.json {"team":TEAM,"manifest":HEX,"signature":SIG}: HEX is the
//                     SHA-256 of manifest.json's bytes; the notary key's
//                     signature over "tsr notarization" NUL TEAM NUL HEX.
// Keys and signatures are Base64 of the raw Ed25519 bytes (32-byte keys,
// 64-byte signatures); a key file holds one such line. Files inside
// Contents/CodeSignature other than these four are not covered.
//
// A bundle is accepted only when APP itself is a real folder (not a link),
// its tree matches the manifest exactly (no entry extra, missing, of another
// type, mode, digest or target), no entry has the setuid or setgid bit, every
// entry is a folder, regular file or link, and no link is absolute or leads
// outside APP, even through other links.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/signing_key.h"

namespace tsr {

// Present, not empty, and every character a letter or a number by its
// Unicode properties.
bool isValidTeamIdentifier(std::string_view team);

// The trust anchors: the key that certifies teams and the notary's key. Only
// public keys; the defaults are built in and a setting may replace them.
struct CodeSignKeys {
  std::string anchor;
  std::string notary;

  static CodeSignKeys builtIn();
  bool operator==(const CodeSignKeys&) const = default;
};

// The text of a certificate.json naming the team and its public key, signed
// with the anchor's private key. The team must be letters and numbers.
CodeSignResult<std::string> issueCertificate(const std::string& anchorPrivateKey, const std::string& team,
                             const std::string& teamPublicKey);

// Writes manifest.json, manifest.sig and certificate.json into APP. The
// certificate must name the team and the public key of teamPrivateKey.
// An existing notarization is left as it is (it no longer matches).
// Fails "not_signable" for a bundle that breaks the rules above, "bad_key"
// for a key text that is no key, and "io" for a file that cannot be read or
// written.
CodeSignOutcome signBundle(const std::filesystem::path& app, const std::string& team,
                           const std::string& certificate, const std::string& teamPrivateKey);

// Writes notarization.json for the bundle's current manifest and team, after
// checking the team's signature over it and the tree against it (not the
// anchor). Fails as signBundle.
CodeSignOutcome notarizeBundle(const std::filesystem::path& app, const std::string& notaryPrivateKey);

enum class SignatureStatus { valid, badSignature, notNotarized };

struct [[nodiscard]] SignatureCheck {
  SignatureStatus status = SignatureStatus::badSignature;
  // Why it is not valid, for diagnostics; empty when valid.
  std::string reason;
};

// Team requirement first (certificate from the anchor naming the team, the
// team's signature over the manifest, the tree matching it), then the
// notarization. Never throws: every failure is one of the two outcomes.
SignatureCheck checkBundleSignature(const std::filesystem::path& app, const std::string& team,
                                    const CodeSignKeys& keys);

// Key files hold one Base64 line. readKeyFile fails "io" or "bad_key".
// writeKeyFile creates a new file (never replacing one) holding the text and
// a newline, mode 0600 when secret; it fails "io".
CodeSignResult<std::string> readKeyFile(const std::filesystem::path& file);
CodeSignOutcome writeKeyFile(const std::filesystem::path& file, const std::string& key, bool secret);

}  // namespace tsr
