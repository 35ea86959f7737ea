#include "core/platform/code_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <span>
#include <vector>

#include "core/foundation/app_error.h"
#include "core/foundation/hex_digest.h"
#include "core/foundation/log.h"
#include "core/foundation/utf8.h"
#include "core/platform/info_dictionary.h"
#include "core/foundation/json.h"

namespace tsr {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSignatureFolder = "CodeSignature";
constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kManifestSignatureFile = "manifest.sig";
constexpr const char* kCertificateFile = "certificate.json";
constexpr const char* kNotarizationFile = "notarization.json";
constexpr const char* kManifestFormat = "tsr-manifest-1";
constexpr const char* kIdentifierKey = "CFBundleIdentifier";

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// The most links followed while resolving one link's target, as the kernel's.
constexpr int kMaxLinkHops = 40;

// The built-in trust anchors: public halves only. No private key is ever
// kept in the source; the maker's build may replace these through the setting.
constexpr const char* kBuiltInAnchorKey = "1EMEDXV6eOz4J6GyImYKG2g7/lz77YuFjUhB0RK5BJM=";
constexpr const char* kBuiltInNotaryKey = "X67norLpZXQYrvWuEVo9vHaECS1LsjbFiyNgrrMNNEg=";

// Why a bundle cannot be signed or accepted: a rule broken, or a system call
// that failed (op and err set). Never leaves this file.
struct Problem {
  std::string message;
  std::string op;
  int err = 0;
};

[[noreturn]] void fail(std::string message) { throw Problem{std::move(message), {}, 0}; }

[[noreturn]] void failCall(const std::string& op, const std::string& subject) {
  int err = errno;
  throw Problem{op + " " + subject + ": " + std::strerror(err), op, err};
}

// Signing turns a problem into the error of its kind, logged once.
[[noreturn]] void raise(const Problem& problem) {
  if (!problem.op.empty()) {
    Log::logg(problem.message);
    throw AppError::io(problem.message, AppError::cause(problem.op, problem.err));
  }
  throw CodeSignError("not_signable", problem.message);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// --- Base64, SHA-256 and Ed25519 through EVP ---

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Exactly `size` bytes in canonical Base64, or nothing.
std::optional<std::string> unbase64(std::string_view text, size_t size) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - padding);
  if (out.size() != size || base64(out) != text) return std::nullopt;
  return out;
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

std::string sha256Hex(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return hexDigest(Sha256::of(std::span(data, bytes.size())));
}

Pkey privateKey(const std::string& text) {
  std::optional<std::string> seed = unbase64(text, kKeyBytes);
  EVP_PKEY* key = nullptr;
  if (seed) {
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(seed->data()),
                                       seed->size());
  }
  if (!key) throw CodeSignError("bad_key", "not an Ed25519 private key");
  return Pkey(key);
}

std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(kKeyBytes, '\0');
  size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
      size != kKeyBytes) {
    throw CodeSignError("bad_key", "not an Ed25519 key");
  }
  return base64(raw);
}

std::string sign(const std::string& privateKeyText, const std::string& message) {
  Pkey key = privateKey(privateKeyText);
  DigestCtx ctx(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != kSignatureBytes) {
    throw CodeSignError("bad_key", "the key could not sign");
  }
  return base64(signature);
}

bool signatureValid(const std::string& publicKeyText, const std::string& message,
                    const std::string& signatureText) {
  std::optional<std::string> raw = unbase64(publicKeyText, kKeyBytes);
  std::optional<std::string> signature = unbase64(signatureText, kSignatureBytes);
  if (!raw || !signature) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(raw->data()),
                                       raw->size()));
  DigestCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                          signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// What each key signs, so that no signature can be passed off as another kind.
std::string certificateMessage(const std::string& team, const std::string& key) {
  return std::string("tsr certificate") + '\0' + team + '\0' + key;
}
std::string manifestMessage(const std::string& manifest) {
  return std::string("tsr manifest") + '\0' + manifest;
}
std::string notarizationMessage(const std::string& team, const std::string& digest) {
  return std::string("tsr notarization") + '\0' + team + '\0' + digest;
}

// --- Files ---

std::string readAll(int fd, const std::string& subject, Sha256* digest, std::string* into) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failCall("read", subject);
    }
    if (n == 0) break;
    if (digest) digest->update(buffer.data(), static_cast<size_t>(n));
    if (into) into->append(buffer.data(), static_cast<size_t>(n));
  }
  return digest ? hexDigest(digest->finish()) : std::string();
}

// A regular file inside dirFd, never through a link.
Fd openRegular(int dirFd, const std::string& name, const std::string& subject) {
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) failCall("open", subject);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) failCall("fstat", subject);
  if (!S_ISREG(st.st_mode)) fail(subject + " is not a regular file");
  return fd;
}

std::string readFileAt(int dirFd, const std::string& name, const std::string& subject) {
  Fd fd = openRegular(dirFd, name, subject);
  std::string bytes;
  readAll(fd.get(), subject, nullptr, &bytes);
  return bytes;
}

Fd openFolder(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) failCall("open", path.string());
  return fd;
}

void writeAll(int fd, const std::string& bytes, const std::string& subject) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failCall("write", subject);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) failCall("fsync", subject);
}

// Writes NAME through NAME.tmp and a rename, so a failure never leaves a
// half-written NAME.
void writeFileAt(int dirFd, const std::string& name, const std::string& bytes,
                 const std::string& subject) {
  const std::string temporary = name + ".tmp";
  if (::unlinkat(dirFd, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    failCall("unlink", subject + ".tmp");
  }
  Fd fd(::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644));
  if (!fd.ok()) failCall("open", subject + ".tmp");
  try {
    writeAll(fd.get(), bytes, subject + ".tmp");
    if (::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
      failCall("rename", subject);
    }
  } catch (const Problem&) {
    ::unlinkat(dirFd, temporary.c_str(), 0);
    throw;
  }
}

// --- The tree ---

enum class EntryType { directory, file, link };

struct Entry {
  std::string path;
  EntryType type = EntryType::file;
  unsigned mode = 0;
  std::string sha256;
  std::string target;

  bool operator==(const Entry&) const = default;
};

const char* typeName(EntryType type) {
  switch (type) {
    case EntryType::directory: return "directory";
    case EntryType::file: return "file";
    case EntryType::link: return "link";
  }
  return "file";
}

std::string modeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// Resolves a relative link target from the folder `at` (components below the
// bundle's top) as the kernel would, following links within the bundle;
// false when it would ever step above the top. Past a missing item the rest
// is taken by its words, which the kernel would refuse anyway.
bool staysInside(int rootFd, std::vector<std::string>& at, const std::string& target, int& hops) {
  if (target.empty() || target[0] == '/') return false;
  bool missing = false;
  for (const std::string& part : components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    if (missing) continue;
    struct stat st {};
    if (::fstatat(rootFd, joined(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return false;
    std::vector<char> buffer(static_cast<size_t>(PATH_MAX) + 1);
    ssize_t n = ::readlinkat(rootFd, joined(at).c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    at.pop_back();
    if (!staysInside(rootFd, at, std::string(buffer.data(), static_cast<size_t>(n)), hops)) {
      return false;
    }
  }
  return true;
}

void walkFolder(int rootFd, int dirFd, const std::string& relative, std::vector<Entry>& entries) {
  int listFd = ::dup(dirFd);
  if (listFd < 0) failCall("dup", relative);
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    failCall("opendir", relative);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int listErr = errno;
  ::closedir(dir);
  if (listErr != 0) {
    errno = listErr;
    failCall("readdir", relative);
  }

  for (const std::string& name : names) {
    if (relative == "Contents" && name == kSignatureFolder) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (!isValidUTF8(name)) fail("the name of an item in " + relative + " is not UTF-8");
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failCall("lstat", path);
    Entry entry;
    entry.path = path;
    if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::directory;
      // A folder's set-group-ID bit is inherited from where the bundle lies
      // and grants nothing; it is left out rather than refused.
      entry.mode = st.st_mode & 01777;
      entries.push_back(entry);
      Fd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.ok()) failCall("open", path);
      walkFolder(rootFd, child.get(), path, entries);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> buffer(static_cast<size_t>(PATH_MAX) + 1);
      ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
      if (n < 0) failCall("readlink", path);
      if (static_cast<size_t>(n) >= buffer.size()) fail("the link " + path + " is too long");
      entry.type = EntryType::link;
      entry.target.assign(buffer.data(), static_cast<size_t>(n));
      if (!isValidUTF8(entry.target)) fail("the target of the link " + path + " is not UTF-8");
      std::vector<std::string> at = components(relative);
      int hops = 0;
      if (!staysInside(rootFd, at, entry.target, hops)) {
        fail("the link " + path + " leads outside the bundle");
      }
      entries.push_back(entry);
      continue;
    }
    if (!S_ISREG(st.st_mode)) fail(path + " is not a file, folder or link");
    if (st.st_mode & (S_ISUID | S_ISGID)) fail(path + " has the setuid or setgid bit");
    Fd fd = openRegular(dirFd, name, path);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) failCall("fstat", path);
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) fail(path + " changed while read");
    entry.type = EntryType::file;
    entry.mode = st.st_mode & 07777;
    Sha256 sha;
    entry.sha256 = readAll(fd.get(), path, &sha, nullptr);
    entries.push_back(entry);
  }
}

// The top must be a real folder; a trailing "/" would let lstat follow a link.
void checkTop(const fs::path& app) {
  std::string path = app.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) failCall("lstat", path);
  if (!S_ISDIR(st.st_mode)) fail(path + " is not a folder");
}

// Every entry below the top, sorted by path bytes.
std::vector<Entry> walkTree(const fs::path& app) {
  checkTop(app);
  Fd root = openFolder(app);
  std::vector<Entry> entries;
  walkFolder(root.get(), root.get(), "", entries);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

std::string manifestText(const std::string& identifier, const std::vector<Entry>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const Entry& e : entries) {
    OrderedJson item{{"path", e.path}, {"type", typeName(e.type)}};
    if (e.type != EntryType::link) item["mode"] = modeText(e.mode);
    if (e.type == EntryType::file) item["sha256"] = e.sha256;
    if (e.type == EntryType::link) item["target"] = e.target;
    list.push_back(std::move(item));
  }
  return dumpJson(
      OrderedJson{{"format", kManifestFormat}, {"identifier", identifier}, {"entries", list}});
}

std::optional<std::string> stringField(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<unsigned> parseMode(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

struct Manifest {
  std::string identifier;
  std::vector<Entry> entries;
};

Manifest parseManifest(const std::string& text) {
  std::optional<Json> json = parseJson(text);
  if (!json || !json->is_object() || json->size() != 3) fail("the manifest is not readable");
  Manifest manifest;
  std::optional<std::string> format = stringField(*json, "format");
  std::optional<std::string> identifier = stringField(*json, "identifier");
  auto entries = json->find("entries");
  if (format != kManifestFormat || !identifier || entries == json->end() ||
      !entries->is_array()) {
    fail("the manifest is not readable");
  }
  manifest.identifier = *identifier;
  for (const Json& item : *entries) {
    if (!item.is_object()) fail("a manifest entry is not readable");
    Entry entry;
    std::optional<std::string> path = stringField(item, "path");
    std::optional<std::string> type = stringField(item, "type");
    if (!path || !type) fail("a manifest entry is not readable");
    entry.path = *path;
    size_t fields = 2;
    if (*type == "link") {
      std::optional<std::string> target = stringField(item, "target");
      if (!target) fail("a manifest entry is not readable");
      entry.type = EntryType::link;
      entry.target = *target;
      fields = 3;
    } else {
      std::optional<std::string> mode = stringField(item, "mode");
      std::optional<unsigned> bits = mode ? parseMode(*mode) : std::nullopt;
      if (!bits) fail("a manifest entry is not readable");
      entry.mode = *bits;
      fields = 3;
      if (*type == "file") {
        std::optional<std::string> digest = stringField(item, "sha256");
        if (!digest) fail("a manifest entry is not readable");
        entry.type = EntryType::file;
        entry.sha256 = *digest;
        fields = 4;
      } else if (*type == "directory") {
        entry.type = EntryType::directory;
      } else {
        fail("a manifest entry is not readable");
      }
    }
    if (item.size() != fields) fail("a manifest entry is not readable");
    manifest.entries.push_back(std::move(entry));
  }
  return manifest;
}

// The first difference between the signed entries and the tree, or nothing.
std::optional<std::string> difference(const std::vector<Entry>& signedEntries,
                                      const std::vector<Entry>& tree) {
  size_t i = 0;
  size_t j = 0;
  while (i < signedEntries.size() || j < tree.size()) {
    if (j == tree.size() || (i < signedEntries.size() && signedEntries[i].path < tree[j].path)) {
      return "missing " + signedEntries[i].path;
    }
    if (i == signedEntries.size() || tree[j].path < signedEntries[i].path) {
      return "not signed: " + tree[j].path;
    }
    if (!(signedEntries[i] == tree[j])) return "changed " + tree[j].path;
    ++i;
    ++j;
  }
  return std::nullopt;
}

struct Certificate {
  std::string team;
  std::string key;
  std::string signature;
};

Certificate parseCertificate(const std::string& text) {
  std::optional<Json> json = parseJson(text);
  if (!json || !json->is_object() || json->size() != 3) fail("the certificate is not readable");
  std::optional<std::string> team = stringField(*json, "team");
  std::optional<std::string> key = stringField(*json, "key");
  std::optional<std::string> signature = stringField(*json, "signature");
  if (!team || !key || !signature) fail("the certificate is not readable");
  return Certificate{*team, *key, *signature};
}

struct SignedBundle {
  std::string manifest;
  Certificate certificate;
};

// The team's signature over the manifest and the tree against it. The
// certificate must name `team` and be the anchor's, when those are given.
SignedBundle checkSigned(const fs::path& app, const std::optional<std::string>& team,
                         const std::optional<std::string>& anchor) {
  checkTop(app);
  Fd folder = openFolder(app / "Contents" / kSignatureFolder);
  SignedBundle bundle;
  bundle.certificate =
      parseCertificate(readFileAt(folder.get(), kCertificateFile, kCertificateFile));
  const Certificate& certificate = bundle.certificate;
  if (team && certificate.team != *team) fail("the certificate names another team");
  if (anchor && !signatureValid(*anchor, certificateMessage(certificate.team, certificate.key),
                                certificate.signature)) {
    fail("the certificate is not signed by the anchor");
  }
  bundle.manifest = readFileAt(folder.get(), kManifestFile, kManifestFile);
  std::string signature = readFileAt(folder.get(), kManifestSignatureFile, kManifestSignatureFile);
  while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) {
    signature.pop_back();
  }
  if (!signatureValid(certificate.key, manifestMessage(bundle.manifest), signature)) {
    fail("the manifest is not signed by the certificate's key");
  }
  Manifest manifest = parseManifest(bundle.manifest);
  if (std::optional<std::string> diff = difference(manifest.entries, walkTree(app))) {
    fail("the tree does not match its manifest: " + *diff);
  }
  if (infoString(readInfoDictionary(app), kIdentifierKey) != manifest.identifier) {
    fail("the manifest names another bundle identifier");
  }
  return bundle;
}

void checkNotarized(const fs::path& app, const SignedBundle& bundle, const std::string& notary) {
  Fd folder = openFolder(app / "Contents" / kSignatureFolder);
  std::optional<Json> json =
      parseJson(readFileAt(folder.get(), kNotarizationFile, kNotarizationFile));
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
    U8_NEXT(team.data(), i, length, c);
    if (c < 0 || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

SigningKeyPair generateSigningKeyPair() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  Pkey key(raw);
  std::string seed(kKeyBytes, '\0');
  size_t size = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &size) != 1 ||
      size != kKeyBytes) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  return SigningKeyPair{base64(seed), rawPublicKey(key.get())};
}

std::string publicKeyOf(const std::string& privateKeyText) {
  return rawPublicKey(privateKey(privateKeyText).get());
}

CodeSignKeys CodeSignKeys::builtIn() { return CodeSignKeys{kBuiltInAnchorKey, kBuiltInNotaryKey}; }

std::string issueCertificate(const std::string& anchorPrivateKey, const std::string& team,
                             const std::string& teamPublicKey) {
  if (!isValidTeamIdentifier(team)) {
    throw CodeSignError("not_signable", "a team is letters and numbers only");
  }
  if (!unbase64(teamPublicKey, kKeyBytes)) {
    throw CodeSignError("bad_key", "not an Ed25519 public key");
  }
  std::string signature = sign(anchorPrivateKey, certificateMessage(team, teamPublicKey));
  return dumpJson(OrderedJson{{"team", team}, {"key", teamPublicKey}, {"signature", signature}});
}

void signBundle(const fs::path& app, const std::string& team, const std::string& certificate,
                const std::string& teamPrivateKey) {
  std::string publicKey = publicKeyOf(teamPrivateKey);
  try {
    if (!isValidTeamIdentifier(team)) fail("a team is letters and numbers only");
    Certificate parsed = parseCertificate(certificate);
    if (parsed.team != team) fail("the certificate names the team " + parsed.team);
    if (parsed.key != publicKey) fail("the certificate is for another key");
    std::vector<Entry> entries = walkTree(app);
    std::optional<std::string> identifier = infoString(readInfoDictionary(app), kIdentifierKey);
    if (!identifier) fail("Contents/Info.json names no CFBundleIdentifier");
    std::string manifest = manifestText(*identifier, entries);
    std::string signature = sign(teamPrivateKey, manifestMessage(manifest));

    const fs::path folder = app / "Contents" / kSignatureFolder;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) failCall("mkdir", folder.string());
    Fd dir = openFolder(folder);
    writeFileAt(dir.get(), kCertificateFile, certificate, kCertificateFile);
    writeFileAt(dir.get(), kManifestFile, manifest, kManifestFile);
    writeFileAt(dir.get(), kManifestSignatureFile, signature + "\n", kManifestSignatureFile);
  } catch (const Problem& problem) {
    raise(problem);
  }
}

void notarizeBundle(const fs::path& app, const std::string& notaryPrivateKey) {
  privateKey(notaryPrivateKey);
  try {
    SignedBundle bundle = checkSigned(app, std::nullopt, std::nullopt);
    const std::string& team = bundle.certificate.team;
    std::string digest = sha256Hex(bundle.manifest);
    std::string signature = sign(notaryPrivateKey, notarizationMessage(team, digest));
    Fd dir = openFolder(app / "Contents" / kSignatureFolder);
    writeFileAt(dir.get(), kNotarizationFile,
                dumpJson(OrderedJson{{"team", team}, {"manifest", digest}, {"signature", signature}}),
                kNotarizationFile);
  } catch (const Problem& problem) {
    raise(problem);
  }
}

SignatureCheck checkBundleSignature(const fs::path& app, const std::string& team,
                                    const CodeSignKeys& keys) {
  if (!isValidTeamIdentifier(team)) return {SignatureStatus::badSignature, "no valid team"};
  SignedBundle bundle;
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

std::string readKeyFile(const fs::path& file) {
  std::string text;
  try {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) failCall("open", file.string());
    readAll(fd.get(), file.string(), nullptr, &text);
  } catch (const Problem& problem) {
    raise(problem);
  }
  text = trimmed(std::move(text));
  if (!unbase64(text, kKeyBytes)) throw CodeSignError("bad_key", file.string() + " holds no key");
  return text;
}

void writeKeyFile(const fs::path& file, const std::string& key, bool secret) {
  try {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 secret ? 0600 : 0644));
    if (!fd.ok()) failCall("open", file.string());
    try {
      writeAll(fd.get(), key + "\n", file.string());
    } catch (const Problem&) {
      ::unlink(file.c_str());
      throw;
    }
  } catch (const Problem& problem) {
    raise(problem);
  }
}

}  // namespace tsr
