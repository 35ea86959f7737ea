#pragma once

// What the user did with the path shown in a document window's title: how
// the path came to show, and which entry of its menu was chosen.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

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

}  // namespace tsr
