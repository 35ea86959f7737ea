/*
 * Turns a folder tree into a sorted list of entries and a JSON manifest, reads a manifest back,
 * and names the first difference between two such lists. walkTree checks the top, then walkFolder
 * descends by descriptors, hashing files and refusing links that lead outside. parseManifest
 * refuses extra fields as well as missing ones and keeps the order it finds; difference expects
 * both lists in path byte order. Failures leave as a Problem, through fail for a broken rule and
 * failCall for a system call.
 */
#include "core/platform/bundle_manifest.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/foundation/hex_digest.h"
#include "core/foundation/utf8.h"
#include "core/platform/folder_listing.h"
#include "core/platform/system_calls.h"
#include "core/platform/whole_file.h"

namespace tsr {
namespace fs = std::filesystem;

namespace {

// Written into each manifest and required back unchanged, so changing it makes existing manifests
// unreadable.
constexpr const char* kManifestFormat = "tsr-manifest-1";
// The most links followed while resolving one link's target, as the kernel's.
constexpr int kMaxLinkHops = 40;

// A regular file inside dirFd, never through a link.
UniqueFd openRegular(int dirFd, const std::string& name, const std::string& subject) {
  // O_NOFOLLOW makes a link fail here, and O_NONBLOCK keeps the open of a FIFO from waiting for a
  // writer before the type check can refuse it.
  UniqueFd fd(systemCalls().openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) failCall("open", subject);
  struct stat st {};
  if (systemCalls().fstat(fd.get(), &st) != 0) failCall("fstat", subject);
  if (!S_ISREG(st.st_mode)) fail(subject + " is not a regular file");
  return fd;
}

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
  // The mask leaves 12 bits, which fit four octal digits, the exact width parseMode demands.
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Empty parts are dropped, so a//b/ gives a and b, and an empty path gives none; "." and ".." stay
// for the caller to judge.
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
  // An absolute target is refused even where it would point back into the bundle.
  if (target.empty() || target[0] == '/') return false;
  bool missing = false;
  for (const std::string& part : components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      // For a link in Contents with the target ../../x, the first ".." empties the list and the
      // second fails here, even if later parts would lead back in.
      if (at.empty()) return false;
      // Dropping one word equals going to the parent only because links met on the way have
      // already been replaced by their targets.
      at.pop_back();
      continue;
    }
    at.push_back(part);
    if (missing) continue;
    struct stat st {};
    if (systemCalls().fstatat(rootFd, joined(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // The count is shared through the recursion, so links that point at each other end here: 40
    // are followed and the next is refused.
    if (++hops > kMaxLinkHops) return false;
    std::vector<char> buffer(static_cast<size_t>(PATH_MAX) + 1);
    ssize_t n = systemCalls().readlinkat(rootFd, joined(at).c_str(), buffer.data(), buffer.size());
    // A full buffer may hold a cut target, so it is refused rather than followed.
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    // The link's own name goes first, as its target starts from the folder holding it: a/l with
    // the target ../b goes back to a, then to the top, and ends at b.
    at.pop_back();
    if (!staysInside(rootFd, at, std::string(buffer.data(), static_cast<size_t>(n)), hops)) {
      return false;
    }
  }
  return true;
}

void walkFolder(int rootFd, int dirFd, const std::string& relative, std::vector<Entry>& entries) {
  std::vector<std::string> names;
  if (int err = listFolderAt(dirFd, names)) {
    // The listing returns its error code, while failCall reads errno.
    errno = err;
    failCall("readdir", relative);
  }

  for (const std::string& name : names) {
    // Only an item directly below Contents is left out; the same name anywhere else is listed.
    // Adding or changing what lies in it therefore leaves the manifest as it was.
    if (relative == "Contents" && name == kSignatureFolder) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (!isValidUTF8(name)) fail("the name of an item in " + relative + " is not UTF-8");
    struct stat st {};
    if (systemCalls().fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failCall("lstat", path);
    Entry entry;
    entry.path = path;
    if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::directory;
      // A folder's set-group-ID bit is inherited from where the bundle lies
      // and grants nothing; it is left out rather than refused.
      entry.mode = st.st_mode & 01777;
      entries.push_back(entry);
      // The flags make this fail if the folder was swapped for a link after the stat. One
      // descriptor per level stays open during the descent.
      UniqueFd child(systemCalls().openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) failCall("open", path);
      walkFolder(rootFd, child.get(), path, entries);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> buffer(static_cast<size_t>(PATH_MAX) + 1);
      ssize_t n = systemCalls().readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
      if (n < 0) failCall("readlink", path);
      if (static_cast<size_t>(n) >= buffer.size()) fail("the link " + path + " is too long");
      entry.type = EntryType::link;
      entry.target.assign(buffer.data(), static_cast<size_t>(n));
      if (!isValidUTF8(entry.target)) fail("the target of the link " + path + " is not UTF-8");
      // Resolution starts in the folder that holds the link but counts from the top, so that each
      // ".." can be checked against it.
      std::vector<std::string> at = components(relative);
      int hops = 0;
      if (!staysInside(rootFd, at, entry.target, hops)) {
        fail("the link " + path + " leads outside the bundle");
      }
      entries.push_back(entry);
      continue;
    }
    // Sockets, pipes and devices end here, since the manifest has no type for them.
    if (!S_ISREG(st.st_mode)) fail(path + " is not a file, folder or link");
    if (st.st_mode & (S_ISUID | S_ISGID)) fail(path + " has the setuid or setgid bit");
    UniqueFd fd = openRegular(dirFd, name, path);
    struct stat opened {};
    if (systemCalls().fstat(fd.get(), &opened) != 0) failCall("fstat", path);
    // The name was looked up twice; equal numbers show that the mode from the first look belongs
    // to the file whose bytes are hashed.
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) fail(path + " changed while read");
    entry.type = EntryType::file;
    entry.mode = st.st_mode & 07777;
    Sha256 sha;
    // With no string to fill, the file is hashed piece by piece and never held whole in memory.
    entry.sha256 = readAll(fd.get(), path, &sha, nullptr);
    entries.push_back(entry);
  }
}

std::optional<unsigned> parseMode(const std::string& text) {
  // "0755" gives 7 * 64 + 5 * 8 + 5 = 493, while "755" and "0855" are refused.
  if (text.size() != 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

}  // namespace

void writeAndSync(int fd, const std::string& bytes, const std::string& subject) {
  if (int error = writeWhole(fd, bytes.data(), bytes.size())) {
    errno = error;
    failCall("write", subject);
  }
  // writeFileAt renames only after this: otherwise a crash could leave the final name on a file
  // whose bytes never reached the disk.
  if (systemCalls().fsync(fd) != 0) failCall("fsync", subject);
}

// Either output may be null: walkFolder wants only the digest, readFileAt only the bytes. Without
// a digest the result is an empty string.
std::string readAll(int fd, const std::string& subject, Sha256* digest, std::string* into) {
  int error = readWhole(fd, [&](std::string_view piece) {
    if (digest) digest->update(piece.data(), piece.size());
    if (into) into->append(piece);
  });
  if (error != 0) {
    errno = error;
    failCall("read", subject);
  }
  return digest ? hexDigest(digest->finish()) : std::string();
}

std::string sha256Hex(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return hexDigest(Sha256::of(std::span(data, bytes.size())));
}

std::string readFileAt(int dirFd, const std::string& name, const std::string& subject) {
  UniqueFd fd = openRegular(dirFd, name, subject);
  std::string bytes;
  readAll(fd.get(), subject, nullptr, &bytes);
  return bytes;
}

UniqueFd openFolder(const fs::path& path) {
  // O_NOFOLLOW concerns only the last part of the path; links in the folders above it are
  // followed.
  UniqueFd fd(systemCalls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) failCall("open", path.string());
  return fd;
}

// Writes NAME through NAME.tmp and a rename, so a failure never leaves a
// half-written NAME.
void writeFileAt(int dirFd, const std::string& name, const std::string& bytes,
                 const std::string& subject) {
  const std::string temporary = name + ".tmp";
  // A temporary left by an interrupted run would make the O_EXCL open fail, so it goes first;
  // finding none is no error.
  if (systemCalls().unlinkat(dirFd, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    failCall("unlink", subject + ".tmp");
  }
  UniqueFd fd(systemCalls().openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644));
  if (!fd.valid()) failCall("open", subject + ".tmp");
  try {
    writeAndSync(fd.get(), bytes, subject + ".tmp");
    // Both names lie in one folder, so the rename stays within one file system, and flags of 0 let
    // it replace an existing file in a single step.
    if (systemCalls().renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), 0) != 0) {
      failCall("rename", subject);
    }
  } catch (const Problem&) {
    // The Problem already carries its error number and text, so this call may change errno without
    // losing the cause.
    systemCalls().unlinkat(dirFd, temporary.c_str(), 0);
    throw;
  }
}

// The top must be a real folder; a trailing "/" would let lstat follow a link.
void checkTop(const fs::path& app) {
  std::string path = app.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (systemCalls().lstat(path.c_str(), &st) != 0) failCall("lstat", path);
  if (!S_ISDIR(st.st_mode)) fail(path + " is not a folder");
}

// Every entry below the top, sorted by path bytes.
std::vector<Entry> walkTree(const fs::path& app) {
  checkTop(app);
  UniqueFd root = openFolder(app);
  std::vector<Entry> entries;
  // The same descriptor serves as the top for resolving links and as the first folder to list.
  walkFolder(root.get(), root.get(), "", entries);
  // The walk's own order will not do even if each folder were sorted: it would put a/b before a-c,
  // yet "-" comes before "/" in byte order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

std::string manifestText(const std::string& identifier, const std::vector<Entry>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const Entry& e : entries) {
    OrderedJson item{{"path", e.path}, {"type", typeName(e.type)}};
    // The type decides the fields: three for a folder or a link, four for a file. parseManifest
    // demands the same counts, so a field added here must be added there too.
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
  // A missing key and a value of another type look the same to the caller.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Manifest parseManifest(const std::string& text) {
  std::optional<Json> json = parseJson(text);
  // Together with the three lookups below, the count of 3 refuses an unknown field instead of
  // ignoring it.
  if (!json || !json->is_object() || json->size() != 3) fail("the manifest is not readable");
  Manifest manifest;
  std::optional<std::string> format = stringField(*json, "format");
  std::optional<std::string> identifier = stringField(*json, "identifier");
  auto entries = json->find("entries");
  // A missing format compares as unequal, so it is refused here without a test of its own.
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
    // How many fields the type allows, compared with the item's size at the end, so that a link
    // with a mode or a folder with a digest is refused.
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
    // As both lists are in path order, the smaller of the two heads has no partner. With a, c
    // signed and a, b, c in the tree, the second step meets b before c and reports it as not
    // signed. Unsorted input would make present items look missing.
    if (j == tree.size() || (i < signedEntries.size() && signedEntries[i].path < tree[j].path)) {
      return "missing " + signedEntries[i].path;
    }
    if (i == signedEntries.size() || tree[j].path < signedEntries[i].path) {
      return "not signed: " + tree[j].path;
    }
    // The paths are equal by now, so the difference lies in another part of the entry.
    if (!(signedEntries[i] == tree[j])) return "changed " + tree[j].path;
    ++i;
    ++j;
  }
  return std::nullopt;
}

Certificate parseCertificate(const std::string& text) {
  std::optional<Json> json = parseJson(text);
  if (!json || !json->is_object() || json->size() != 3) fail("the certificate is not readable");
  std::optional<std::string> team = stringField(*json, "team");
  std::optional<std::string> key = stringField(*json, "key");
  std::optional<std::string> signature = stringField(*json, "signature");
  // Only the presence of three strings is settled here; key and signature are handed on as text,
  // neither decoded nor verified.
  if (!team || !key || !signature) fail("the certificate is not readable");
  return Certificate{*team, *key, *signature};
}

// The empty operation and subject and the code 0 mark a broken rule rather than a failed system
// call.
[[noreturn]] void fail(std::string message) { throw Problem{std::move(message), {}, {}, 0}; }

[[noreturn]] void failCall(const std::string& op, const std::string& subject) {
  // Saved before the strings are built, since that work may change errno. Callers likewise must
  // let no other call come between the failure and this one.
  int err = errno;
  throw Problem{op + " " + subject + ": " + std::strerror(err), op, subject, err};
}

}  // namespace tsr
