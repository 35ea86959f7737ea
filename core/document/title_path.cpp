/*
 * Turns a file path into the text a title shows and into the list of folders above it, and maps
 * the way the path was opened to and from its raw word.
 */
#include "core/document/title_path.h"

#include "core/drafts/draft_store.h"
#include "core/foundation/raw_value_table.h"
#include "core/platform/mount_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<TitlePathVia, 2> kVias{{
    {TitlePathVia::hover, "hover"},
    {TitlePathVia::click, "click"},
}};
static_assert(casesOf(kVias) == kAllTitlePathVias);

}  // namespace

std::string_view rawValue(TitlePathVia via) { return rawValueIn(kVias, via); }

std::optional<TitlePathVia> titlePathViaFromRawValue(std::string_view raw) {
  return valueIn(kVias, raw);
}

std::string TitlePath::display(const std::filesystem::path& file,
                               const std::filesystem::path& home) {
  const std::string path = standardizedPath(file).string();
  const std::string homePath = standardizedPath(home).string();
  if (homePath == "/") return path;
  if (path == homePath) return "~";
  // The slash test keeps sibling folders apart: with home /home/a, the file /home/ab/x.csv stays
  // whole while /home/a/x.csv becomes ~/x.csv.
  if (path.size() > homePath.size() && path.compare(0, homePath.size(), homePath) == 0 &&
      path[homePath.size()] == '/') {
    return "~" + path.substr(homePath.size());
  }
  return path;
}

std::vector<std::filesystem::path> TitlePath::levels(const std::filesystem::path& file) {
  std::filesystem::path current = standardizedPath(file);
  std::vector<std::filesystem::path> list{current};
  std::optional<std::string> volume = volumeRoot(current.string());
  // Standardised like the file's path, so that the string comparison in the loop can match.
  if (volume) volume = standardizedPath(*volume).string();
  if (current == "/") return list;
  for (;;) {
    if (volume && current.string() == *volume) break;
    // A path without a root shrinks to an empty one, whose parent is empty again; without this
    // stop the loop would not end.
    if (current.empty()) break;
    current = current.parent_path();
    list.push_back(current);
    if (current == "/") break;
  }
  return list;
}

}  // namespace tsr
