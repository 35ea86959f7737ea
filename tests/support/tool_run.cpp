#include "support/tool_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace tsr::testing {

ToolRun runTool(const std::string& arguments) {
  ToolRun run;
  std::string command = std::string(TSRTOOL_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tsr::testing
