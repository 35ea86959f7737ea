#pragma once

#include <string>
#include <vector>

namespace tsr {

// The outcome of running a tool to its end: error 0 means it started and
// exited with status 0; otherwise the errno of a failed start, or EIO for any
// other exit (the output is then dropped).
struct ToolRun {
  int error = 0;
  std::string output;

  bool ok() const { return error == 0; }
};

// Runs the executable at an absolute path with an argument list (never a
// shell): standard input and error on the null device, standard output
// collected through a pipe read to its end, then waits for the exit.
ToolRun runTool(const std::string& path, const std::vector<std::string>& arguments);

// Starts the executable in a new session without waiting for it, standard
// streams on the null device; answers its process id, or -errno.
int spawnDetached(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace tsr
