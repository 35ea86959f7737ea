#include "core/platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tsr {
namespace {

TEST(RunToolTest, AnswersOutputOnlyForAZeroExit) {
  ToolRun ok = runTool("/bin/sh", {"-c", "echo out; echo err >&2"});
  EXPECT_EQ(ok.error, 0);
  EXPECT_EQ(ok.output, "out\n");

  ToolRun failed = runTool("/bin/sh", {"-c", "echo partial; exit 3"});
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failed.output, "");

  ToolRun killed = runTool("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.error, EIO);

  EXPECT_EQ(runTool("/nonexistent/tool", {}).error, ENOENT);
}

TEST(RunToolTest, ArgumentsReachTheToolUnchangedAndOutputIsReadWhole) {
  // No shell sees the arguments: quotes, spaces and semicolons stay as they are.
  ToolRun echo = runTool("/bin/echo", {"a b", "'c'; rm -rf /", "$HOME"});
  EXPECT_EQ(echo.output, "a b 'c'; rm -rf / $HOME\n");
  // More than a pipe holds: the reader must drain it before waiting.
  ToolRun big = runTool("/usr/bin/head", {"-c", "300000", "/dev/zero"});
  EXPECT_EQ(big.error, 0);
  EXPECT_EQ(big.output.size(), 300000u);
}

}  // namespace
}  // namespace tsr
