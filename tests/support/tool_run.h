#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tsr::test {

// What one run of the built tsrtool printed on standard output, and its exit status.
struct ToolRun {
  int status;
  std::string out;
};

inline ToolRun runTool(const std::string& arguments) {
  std::string command = std::string(TSRTOOL_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A path as one shell word.
inline std::string quotedPath(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace tsr::test
