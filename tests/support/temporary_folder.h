#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr::testing {

// A fresh mkdtemp folder under $TMPDIR (else /tmp), removed with everything in
// it when destroyed. Uses the real system calls, whatever is injected.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes bytes to name inside the folder and returns its path.
  std::filesystem::path write(const std::string& name, std::string_view bytes) const;
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);
std::string readFile(const std::filesystem::path& path);
// The bytes of the file, or "<absent>" when there is none.
std::string readFileOrAbsent(const std::filesystem::path& path);
// Writes the file, making its folders; gives it `mode` when one is given.
void writeFile(const std::filesystem::path& path, const std::string& content,
               std::optional<mode_t> mode = std::nullopt);
std::vector<uint8_t> bytesOf(const std::string& text);

// The log's kept messages without their time stamps, oldest first.
std::vector<std::string> logMessages();

}  // namespace tsr::testing
