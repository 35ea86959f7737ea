#pragma once

#include <string>

namespace tsr::testing {

struct ToolRun {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string out;  // standard output
};

// Runs the built tsrtool with the arguments (a shell word list), standard error discarded.
ToolRun runTool(const std::string& arguments);

}  // namespace tsr::testing
