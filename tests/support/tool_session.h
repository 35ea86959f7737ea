#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tsr::testing {

// The built tsrtool run as a child with a pipe each way, for subcommands that
// read requests line by line; standard error is discarded.
class ToolSession {
 public:
  explicit ToolSession(const std::vector<std::string>& arguments);
  ~ToolSession();  // kills a child still running
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // False when the child no longer reads.
  bool send(const std::string& line);
  // The next line of standard output without its newline; none at its end or
  // after `limitSeconds` without one.
  std::optional<std::string> readLine(double limitSeconds = 20);
  // kill -9, then reaps the child.
  void kill();
  // Ends standard input and waits for the exit status (-1: not a normal exit,
  // or not within the limit, and then killed).
  int finish(double limitSeconds = 30);

 private:
  pid_t child_ = -1;
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // its standard output
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace tsr::testing
