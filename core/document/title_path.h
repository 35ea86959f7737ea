#pragma once

// The path shown in a document window's title and the folders its menu
// offers; what the user did with it: how the path came to show, and which
// entry of its menu was chosen.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tsr {

// The pointer rested on the title, or the title was clicked.
enum class TitlePathVia { hover, click };
inline constexpr std::array<TitlePathVia, 2> kAllTitlePathVias = {TitlePathVia::hover,
                                                                  TitlePathVia::click};
// "hover", "click".
std::string_view rawValue(TitlePathVia via);
std::optional<TitlePathVia> titlePathViaFromRawValue(std::string_view raw);

// An entry of the title's path menu.
struct TitlePathItem {
  struct Reveal {
    int64_t level = 0;  // as the host numbers the folders above the file
    bool operator==(const Reveal&) const = default;
  };
  struct CopyPath {
    bool operator==(const CopyPath&) const = default;
  };
  struct SaveAs {
    bool operator==(const SaveAs&) const = default;
  };

  enum class Case { reveal, copyPath, saveAs };
  std::variant<Reveal, CopyPath, SaveAs> value;

  static TitlePathItem reveal(int64_t level) { return {Reveal{level}}; }
  static TitlePathItem copyPath() { return {CopyPath{}}; }
  static TitlePathItem saveAs() { return {SaveAs{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const TitlePathItem&) const = default;
};

// Pure but for the one mount-table read of levels(); any thread.
struct TitlePath {
  // The file's standardised path with the home folder written as "~";
  // paths compare as bytes.
  static std::string display(const std::filesystem::path& file, const std::filesystem::path& home);
  // The file and the folders above it, nearest first, ending at the root of
  // its volume, or at "/" when the volume cannot be read.
  static std::vector<std::filesystem::path> levels(const std::filesystem::path& file);
};

}  // namespace tsr
