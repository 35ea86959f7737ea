/*
 * Runs the tool through a shell with popen, collecting its output to the end before pclose gives
 * the exit status. Both entry points only build a command line for runCommand, so the arguments
 * are shell text and a path among them needs quotedPath.
 */
#include "support/tool_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace tsr::testing {

namespace {

ToolRun runCommand(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ToolRun runTool(const std::string& arguments) {
  return runCommand(std::string(TSRTOOL_PATH) + " " + arguments + " 2>/dev/null");
}

ToolRun runToolWithin(int limitSeconds, const std::string& arguments) {
  // timeout(1) answers 137 for a run it had to kill.
  ToolRun run = runCommand("timeout -s KILL " + std::to_string(limitSeconds) + " " +
                           std::string(TSRTOOL_PATH) + " " + arguments + " 2>/dev/null");
  if (run.status == 137) run.status = -1;
  return run;
}

std::string quotedPath(const std::filesystem::path& path) {
  std::string word = "'";
  // Inside single quotes a quote must close, escape and reopen: it's becomes 'it'\''s'.
  for (char c : path.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace tsr::testing
