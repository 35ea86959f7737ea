/*
 * Signs, notarizes and checks application bundles, and issues the certificates and key files this
 * needs. Signing walks the tree into a manifest, signs its bytes and writes them with the
 * certificate; notarizing checks that result and adds a second signature over the manifest's
 * digest. Checking repeats the same walk and compares. Inside, a step reports failure by throwing
 * Problem or Refusal, and the entry points turn that into a result or a status. A bundle has to be
 * signed before it can be notarized, and signing it again with a changed manifest makes the older
 * notarization stale.
 */
#include "core/platform/code_signature.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/foundation/json.h"
#include "core/platform/bundle_manifest.h"
#include "core/platform/file_io.h"
#include "core/platform/info_dictionary.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"

namespace tsr {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifierKey = "CFBundleIdentifier";

// The built-in trust anchors: public halves only. No private key is ever
// kept in the source; the maker's build may replace these through the setting.
constexpr const char* kBuiltInAnchorKey = "1EMEDXV6eOz4J6GyImYKG2g7/lz77YuFjUhB0RK5BJM=";
constexpr const char* kBuiltInNotaryKey = "X67norLpZXQYrvWuEVo9vHaECS1LsjbFiyNgrrMNNEg=";

// A failure of a step this file took, thrown only inside it: every public
// function below answers it as its outcome.
struct Refusal {
  CodeSignFailure failure;
};

// Unwraps a result inside a guarded body: a failure leaves as a Refusal and comes out of guarded
// with its code unchanged, so "bad_key" stays "bad_key".
template <class T>
T taken(CodeSignResult<T> result) {
  if (!result) throw Refusal{result.failure()};
  return std::move(result).value();
}

// A problem as the failure of its kind; a failed call is logged once, here.
CodeSignFailure failureOf(const Problem& problem) {
  // An empty op marks a broken rule; only failCall's problems carry an op and an errno, and those
  // become "io".
  if (problem.op.empty()) return CodeSignFailure{"not_signable", problem.message, {}};
  AppError error = FileIO::failure(problem.op, problem.subject, problem.err);
  std::string message = error.what();
  return CodeSignFailure{"io", std::move(message), std::move(error)};
}

// Runs a step of signing, answering what it throws as its failure.
template <class Body>
auto guarded(Body body) -> CodeSignResult<decltype(body())> {
  // The body's own return type decides the result type, so each body has to return one type on all
  // its paths. Exceptions other than these three pass through to the caller.
  try {
    return body();
  } catch (const Problem& problem) {
    return failureOf(problem);
  } catch (const Refusal& refusal) {
    return refusal.failure;
  } catch (const AppError& error) {
    return CodeSignFailure{"io", error.what(), error};
  }
}

// What each key signs, so that no signature can be passed off as another kind.
std::string certificateMessage(const std::string& team, const std::string& key) {
  // The NUL keeps the fields apart: without it, team "ab" with key "cd" and team "abc" with key
  // "d" would sign the same bytes. It is added as a char because a C string would end there.
  return std::string("tsr certificate") + '\0' + team + '\0' + key;
}
std::string manifestMessage(const std::string& manifest) {
  return std::string("tsr manifest") + '\0' + manifest;
}
std::string notarizationMessage(const std::string& team, const std::string& digest) {
  return std::string("tsr notarization") + '\0' + team + '\0' + digest;
}

// What checkSigned has verified, handed on so that later steps use these very bytes instead of
// reading the files again.
struct SignedBundle {
  std::string manifest;
  Certificate certificate;
};

// The team's signature over the manifest and the tree against it. The
// certificate must name `team` and be the anchor's, when those are given.
SignedBundle checkSigned(const fs::path& app, const std::optional<std::string>& team,
                         const std::optional<std::string>& anchor) {
  checkTop(app);
  UniqueFd folder = openFolder(app / "Contents" / kSignatureFolder);
  SignedBundle bundle;
  bundle.certificate =
      parseCertificate(readFileAt(folder.get(), kCertificateFile, kCertificateFile));
  const Certificate& certificate = bundle.certificate;
  // Both tests are optional: checkBundleSignature passes a team and an anchor, while
  // notarizeBundle passes neither and so accepts whatever key the certificate names.
  if (team && certificate.team != *team) fail("the certificate names another team");
  if (anchor && !signatureValid(*anchor, certificateMessage(certificate.team, certificate.key),
                                certificate.signature)) {
    fail("the certificate is not signed by the anchor");
  }
  bundle.manifest = readFileAt(folder.get(), kManifestFile, kManifestFile);
  std::string signature = readFileAt(folder.get(), kManifestSignatureFile, kManifestSignatureFile);
  // signBundle ends the signature file with a newline, which is not part of the Base64 text.
  while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) {
    signature.pop_back();
  }
  // The signature covers the raw file bytes, so it is checked before they are parsed; nothing in
  // the manifest is relied on until it holds.
  if (!signatureValid(certificate.key, manifestMessage(bundle.manifest), signature)) {
    fail("the manifest is not signed by the certificate's key");
  }
  Manifest manifest = parseManifest(bundle.manifest);
  if (std::optional<std::string> diff = difference(manifest.entries, walkTree(app))) {
    fail("the tree does not match its manifest: " + *diff);
  }
  // An absent identifier compares unequal to any string, so a bundle without one fails here too.
  if (infoString(readInfoDictionary(app), kIdentifierKey) != manifest.identifier) {
    fail("the manifest names another bundle identifier");
  }
  return bundle;
}

// Expects a bundle that checkSigned returned. The team and digest in the file must match that
// bundle before the notary's signature over them counts; otherwise a genuine notarization copied
// from another bundle would pass.
void checkNotarized(const fs::path& app, const SignedBundle& bundle, const std::string& notary) {
  UniqueFd folder = openFolder(app / "Contents" / kSignatureFolder);
  std::optional<Json> json =
      parseJson(readFileAt(folder.get(), kNotarizationFile, kNotarizationFile));
  // Exactly three members: with the three fields required below, this leaves no room for an extra,
  // unsigned one.
  if (!json || !json->is_object() || json->size() != 3) fail("the notarization is not readable");
  std::optional<std::string> team = stringField(*json, "team");
  std::optional<std::string> digest = stringField(*json, "manifest");
  std::optional<std::string> signature = stringField(*json, "signature");
  if (!team || !digest || !signature) fail("the notarization is not readable");
  if (*team != bundle.certificate.team) fail("the notarization names another team");
  if (*digest != sha256Hex(bundle.manifest)) fail("the notarization is of another manifest");
  if (!signatureValid(notary, notarizationMessage(*team, *digest), *signature)) {
    fail("the notarization is not signed by the notary");
  }
}

// Strips white space at both ends, so " ab\n" gives "ab" and a blank text gives "". The casts
// matter because isspace is undefined for negative char values.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

}  // namespace

bool isValidTeamIdentifier(std::string_view team) {
  if (team.empty()) return false;
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(team.size());
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past one whole character and sets c negative for malformed UTF-8, which is
    // refused. The masks take all letter and number categories: "A1" passes, "A-1" fails at the
    // hyphen, and an "e" followed by a combining accent fails because the accent is a mark.
    U8_NEXT(team.data(), i, length, c);
    if (c < 0 || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

CodeSignKeys CodeSignKeys::builtIn() { return CodeSignKeys{kBuiltInAnchorKey, kBuiltInNotaryKey}; }

CodeSignResult<std::string> issueCertificate(const std::string& anchorPrivateKey,
                                             const std::string& team,
                                             const std::string& teamPublicKey) {
  if (!isValidTeamIdentifier(team)) {
    return CodeSignFailure{"not_signable", "a team is letters and numbers only", {}};
  }
  if (!isKeyText(teamPublicKey)) {
    return CodeSignFailure{"bad_key", "not an Ed25519 public key", {}};
  }
  // Signs the same message that checkSigned rebuilds from the certificate's fields; the two must
  // stay in step or issued certificates stop verifying.
  CodeSignResult<std::string> signature =
      signMessage(anchorPrivateKey, certificateMessage(team, teamPublicKey));
  if (!signature) return signature.failure();
  return dumpJson(OrderedJson{{"team", team}, {"key", teamPublicKey}, {"signature", signature.value()}});
}

CodeSignOutcome signBundle(const fs::path& app, const std::string& team,
                           const std::string& certificate, const std::string& teamPrivateKey) {
  return guarded([&]() {
    // Deriving the public key comes first, so a bad key text is reported before the bundle is
    // looked at, and the result shows below whether the certificate belongs to this private key.
    const std::string publicKey = taken(publicKeyOf(teamPrivateKey));
    if (!isValidTeamIdentifier(team)) fail("a team is letters and numbers only");
    Certificate parsed = parseCertificate(certificate);
    if (parsed.team != team) fail("the certificate names the team " + parsed.team);
    if (parsed.key != publicKey) fail("the certificate is for another key");
    std::vector<Entry> entries = walkTree(app);
    std::optional<std::string> identifier = infoString(readInfoDictionary(app), kIdentifierKey);
    if (!identifier) fail("Contents/Info.json names no CFBundleIdentifier");
    std::string manifest = manifestText(*identifier, entries);
    // The last step that can fail before anything is written: a refusal up to here leaves the
    // bundle untouched.
    const std::string signature = taken(signMessage(teamPrivateKey, manifestMessage(manifest)));

    const fs::path folder = app / "Contents" / kSignatureFolder;
    // EEXIST is fine, since a bundle signed before already has the folder.
    if (systemCalls().mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) failCall("mkdir", folder.string());
    UniqueFd dir = openFolder(folder);
    writeFileAt(dir.get(), kCertificateFile, certificate, kCertificateFile);
    writeFileAt(dir.get(), kManifestFile, manifest, kManifestFile);
    writeFileAt(dir.get(), kManifestSignatureFile, signature + "\n", kManifestSignatureFile);
    return CodeSignDone{};
  });
}

CodeSignOutcome notarizeBundle(const fs::path& app, const std::string& notaryPrivateKey) {
  return guarded([&]() {
    (void)taken(publicKeyOf(notaryPrivateKey));  // a key text that is no key fails first
    // No notarization is made for a tree that has changed since it was signed.
    SignedBundle bundle = checkSigned(app, std::nullopt, std::nullopt);
    const std::string& team = bundle.certificate.team;
    std::string digest = sha256Hex(bundle.manifest);
    const std::string signature =
        taken(signMessage(notaryPrivateKey, notarizationMessage(team, digest)));
    UniqueFd dir = openFolder(app / "Contents" / kSignatureFolder);
    writeFileAt(dir.get(), kNotarizationFile,
                dumpJson(OrderedJson{{"team", team}, {"manifest", digest}, {"signature", signature}}),
                kNotarizationFile);
    return CodeSignDone{};
  });
}

SignatureCheck checkBundleSignature(const fs::path& app, const std::string& team,
                                    const CodeSignKeys& keys) {
  if (!isValidTeamIdentifier(team)) return {SignatureStatus::badSignature, "no valid team"};
  SignedBundle bundle;
  // Two separate try blocks tell the outcomes apart: a failure in the first is a bad signature,
  // one in the second only a missing or wrong notarization. Problem has no base class, so the
  // std::exception clause would not catch it.
  try {
    bundle = checkSigned(app, team, keys.anchor);
  } catch (const Problem& problem) {
    return {SignatureStatus::badSignature, problem.message};
  } catch (const std::exception& e) {
    return {SignatureStatus::badSignature, e.what()};
  }
  try {
    checkNotarized(app, bundle, keys.notary);
  } catch (const Problem& problem) {
    return {SignatureStatus::notNotarized, problem.message};
  } catch (const std::exception& e) {
    return {SignatureStatus::notNotarized, e.what()};
  }
  return {SignatureStatus::valid, {}};
}

CodeSignResult<std::string> readKeyFile(const fs::path& file) {
  return guarded([&]() {
    std::string text;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    UniqueFd fd(systemCalls().open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) failCall("open", file.string());
    readAll(fd.get(), file.string(), nullptr, &text);
    text = trimmed(std::move(text));
    if (!isKeyText(text)) {
      // Thrown as a Refusal because fail() would come out as "not_signable".
      throw Refusal{CodeSignFailure{"bad_key", file.string() + " holds no key", {}}};
    }
    return text;
  });
}

CodeSignOutcome writeKeyFile(const fs::path& file, const std::string& key, bool secret) {
  return guarded([&]() {
    // O_EXCL refuses an existing name, links included. The mode is given at creation, so a secret
    // key is at no moment readable by others; the umask can only narrow it.
    UniqueFd fd(systemCalls().open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 secret ? 0600 : 0644));
    if (!fd.valid()) failCall("open", file.string());
    try {
      writeAndSync(fd.get(), key + "\n", file.string());
    } catch (const Problem&) {
      // Removes the partial file, which would otherwise make O_EXCL refuse the next attempt; the
      // rethrown problem still carries the errno of the failed write.
      systemCalls().unlink(file.c_str());
      throw;
    }
    return CodeSignDone{};
  });
}

}  // namespace tsr
