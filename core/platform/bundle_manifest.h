#pragma once

// The bundle manifest of the code-signature layer: the walk of a bundle's
// tree, the manifest and certificate formats (see code_signature.h), and the
// file calls they read and write with. Used by signing and verifying only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/hex_digest.h"
#include "core/foundation/json.h"
#include "core/platform/unique_fd.h"

namespace tsr {

// The signature folder below Contents/ and the files it holds.
inline constexpr const char* kSignatureFolder = "CodeSignature";
inline constexpr const char* kManifestFile = "manifest.json";
inline constexpr const char* kManifestSignatureFile = "manifest.sig";
inline constexpr const char* kCertificateFile = "certificate.json";
inline constexpr const char* kNotarizationFile = "notarization.json";

enum class EntryType { directory, file, link };

struct Entry {
  std::string path;
  EntryType type = EntryType::file;
  unsigned mode = 0;
  std::string sha256;
  std::string target;

  bool operator==(const Entry&) const = default;
};

struct Manifest {
  std::string identifier;
  std::vector<Entry> entries;
};

struct Certificate {
  std::string team;
  std::string key;
  std::string signature;
};

// Why a bundle cannot be signed or accepted: a rule broken, or a system call
// that failed (op and err set). Never leaves the signature layer.
struct Problem {
  std::string message;
  std::string op;
  std::string subject;
  int err = 0;
};

// Throw a Problem: a broken rule, or the failed call `op` (with errno).
[[noreturn]] void fail(std::string message);
[[noreturn]] void failCall(const std::string& op, const std::string& subject);

// The SHA-256 of the bytes as lower-case hex.
std::string sha256Hex(const std::string& bytes);

// Reads the descriptor to its end: into `into` when given, and answers the
// SHA-256 hex of the bytes when `digest` is given (else "").
std::string readAll(int fd, const std::string& subject, Sha256* digest, std::string* into);
// Writes every byte, then fsync.
void writeAndSync(int fd, const std::string& bytes, const std::string& subject);

// A regular file inside the folder, read whole, never through a link.
std::string readFileAt(int dirFd, const std::string& name, const std::string& subject);
UniqueFd openFolder(const std::filesystem::path& path);
// Writes NAME through NAME.tmp and a rename, so a failure never leaves a
// half-written NAME.
void writeFileAt(int dirFd, const std::string& name, const std::string& bytes,
                 const std::string& subject);

// The top must be a real folder.
void checkTop(const std::filesystem::path& app);
// Every entry below the top, sorted by path bytes; Problem for a tree that
// breaks the rules.
std::vector<Entry> walkTree(const std::filesystem::path& app);

std::string manifestText(const std::string& identifier, const std::vector<Entry>& entries);
Manifest parseManifest(const std::string& text);
// The first way the tree differs from the signed entries, or nothing.
std::optional<std::string> difference(const std::vector<Entry>& signedEntries,
                                      const std::vector<Entry>& tree);
Certificate parseCertificate(const std::string& text);
std::optional<std::string> stringField(const Json& object, const char* key);

}  // namespace tsr
