/*
 * Registers a command that prints one JSON line holding the display text TitlePath gives for a
 * path under a home folder, and the path's levels in the order TitlePath returns them.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/document/title_path.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

std::string homeFolder() {
  // An empty HOME counts as unset, so the password entry is asked next and "/" is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

const Registrar kTitlePath("title-path", "title-path PATH [--home DIR]", [](const Args& args) {
  const ParsedArgs options = parseArgs(args, {.values = {"home"}});
  if (options.positional.size() != 1) throw UsageError{"title-path takes one PATH"};
  const std::filesystem::path file = options.positional[0];
  // homeFolder() runs even when --home is given; its answer is then dropped.
  const std::string home = options.value("home").value_or(homeFolder());
  OrderedJson levels = OrderedJson::array();
  for (const std::filesystem::path& level : TitlePath::levels(file)) levels.push_back(level.string());
  printLine(OrderedJson{{"display", TitlePath::display(file, home)}, {"levels", levels}});
  return 0;
});

}  // namespace
}  // namespace tsr::tool
