/*
 * Records a file's path, device and inode as JSON bytes, and gives the path back only while that
 * same inode stands there. An edit in place keeps a bookmark good, but a new file renamed over the
 * path has another inode and ends it. Both directions use stat, which follows links, so the
 * numbers are those of the file behind a link.
 */
#include "core/platform/bookmark.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/platform/base64.h"
#include "core/foundation/json.h"
#include "core/platform/system_calls.h"

namespace tsr {

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::vector<uint8_t>> bookmarkData(const std::filesystem::path& file) {
  struct stat st {};
  if (systemCalls().stat(file.c_str(), &st) != 0) return std::nullopt;
  // The path goes as Base64: a Linux file name need not be UTF-8.
  OrderedJson record{{"path", base64Encode(bytesOf(file.native()))},
                     {"device", static_cast<uint64_t>(st.st_dev)},
                     {"inode", static_cast<uint64_t>(st.st_ino)}};
  std::string text = dumpJson(record);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<std::filesystem::path> resolveBookmark(std::span<const uint8_t> data) {
  auto record = parseJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!record || !record->is_object()) return std::nullopt;
  auto path = record->find("path");
  auto device = record->find("device");
  auto inode = record->find("inode");
  // Types are checked before any value is taken; a negative or fractional number is not unsigned,
  // so it gives nothing instead of being converted.
  if (path == record->end() || !path->is_string() || device == record->end() ||
      !device->is_number_unsigned() || inode == record->end() || !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  auto bytes = base64Decode(path->get_ref<const std::string&>());
  if (!bytes || bytes->empty()) return std::nullopt;
  std::filesystem::path file(std::string(bytes->begin(), bytes->end()));
  struct stat st {};
  if (systemCalls().stat(file.c_str(), &st) != 0) return std::nullopt;
  // Both numbers are compared, because an inode number is unique only within its device.
  if (static_cast<uint64_t>(st.st_dev) != device->get<uint64_t>() ||
      static_cast<uint64_t>(st.st_ino) != inode->get<uint64_t>()) {
    return std::nullopt;
  }
  return file;
}

}  // namespace tsr
