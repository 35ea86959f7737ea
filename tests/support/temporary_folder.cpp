/*
 * Makes a uniquely named folder with mkdtemp, fills and lists it, and deletes it together with its
 * owner. The free functions read, write and list at any path, and names() goes through namesIn. A
 * file that cannot be opened or written throws std::runtime_error naming its path, while removal
 * in the destructor stays silent.
 */
#include "support/temporary_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/foundation/log.h"

namespace tsr::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  const char* base = getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over for /tmp, so path_ is absolute and still holds if
  // the process changes directory.
  std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/tsr-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

fs::path TemporaryFolder::write(const std::string& name, std::string_view bytes) const {
  fs::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

fs::path TemporaryFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> TemporaryFolder::names() const { return namesIn(path_); }

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(folder)) {
    result.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so tests could not compare lists without this sort.
  std::sort(result.begin(), result.end());
  return result;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string readFileOrAbsent(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return "<absent>";
  return readFile(path);
}

void writeFile(const fs::path& path, const std::string& content, std::optional<mode_t> mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer first, so a late write error still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // The mode comes last: it is free of the umask, and a read-only mode cannot block the writing.
  if (mode && ::chmod(path.c_str(), *mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> logMessages() {
  // Each line is "YYYY-MM-DDTHH:MM:SSZ " and the message.
  constexpr std::size_t kStamp = 21;
  std::vector<std::string> messages;
  // substr throws when its start is past the end, so a line shorter than the stamp gives an empty
  // message.
  for (const auto& line : Log::lines()) messages.push_back(line.substr(std::min(kStamp, line.size())));
  return messages;
}

}  // namespace tsr::testing
