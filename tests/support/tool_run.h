#pragma once

#include <filesystem>
#include <string>

namespace tsr::testing {

struct ToolRun {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string out;  // standard output
};

// Runs the built tsrtool with the arguments (a shell word list), standard error discarded.
ToolRun runTool(const std::string& arguments);
// The same, killed when still running after `limitSeconds` (status -1 then):
// a run that would hang fails instead.
ToolRun runToolWithin(int limitSeconds, const std::string& arguments);

// A path as one shell word for runTool's argument list.
std::string quotedPath(const std::filesystem::path& path);

}  // namespace tsr::testing
