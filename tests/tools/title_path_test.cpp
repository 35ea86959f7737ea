// tsrtool title-path: the title's path with the home folder as "~", and the
// levels up to the volume that holds the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "core/platform/mount_table.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::quotedPath;
using testing::runTool;
using testing::TemporaryFolder;

TEST(TitlePathToolTest, PrintsTheShownPathAndTheLevelsOfARealFile) {
  TemporaryFolder folder;
  // Resolved first, because a temporary folder can lie behind a symbolic link and the levels are
  // compared as plain strings.
  const fs::path file = fs::canonical(folder.write("a.csv", "x\n"));
  const testing::ToolRun run =
      runTool("title-path " + quotedPath(file) + " --home " + quotedPath(file.parent_path()));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::optional<Json> line = parseJson(run.out.substr(0, run.out.find('\n')));
  ASSERT_TRUE(line.has_value()) << run.out;
  EXPECT_EQ((*line)["display"], "~/a.csv");
  // Ordered from the file upwards: the file, its folder, and so on to the root of its volume. At
  // least two are needed before the first two are read.
  const std::vector<std::string> levels = (*line)["levels"].get<std::vector<std::string>>();
  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(levels[0], file.string());
  EXPECT_EQ(levels[1], file.parent_path().string());
  EXPECT_EQ(levels.back(), volumeRoot(file.string()));

  // One path is required and no more than one is taken; both mistakes are usage errors.
  EXPECT_EQ(runTool("title-path").status, 2);
  EXPECT_EQ(runTool("title-path a b").status, 2);
}

}  // namespace
}  // namespace tsr
