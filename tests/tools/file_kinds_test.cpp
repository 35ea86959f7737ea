// tsrtool on what is not a regular file: readers refuse it at once with the
// error of its kind, and convert never saves over it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/foundation/json.h"
#include "support/file_kinds.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::FileKind;
using testing::pictureOf;
using testing::quotedPath;
using testing::TemporaryFolder;

constexpr const char* kContent = "name,count\nalpha,1\n";

// Each reading command on a pipe, two devices and a folder: an error line
// and exit 1 at once, and no draft for what cannot be read.
class TsrtoolFileKinds : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (temp / "support").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  bool anyDraft() const {
    const fs::path drafts = temp / "support" / "tsr" / "Drafts";
    return fs::exists(drafts) && !fs::is_empty(drafts);
  }
  TemporaryFolder temp;
};

TEST_F(TsrtoolFileKinds, RefusedSourcesFailAtOnceAndMakeNoDraft) {
  const fs::path fifo = temp / "pipe.csv";
  ASSERT_TRUE(testing::makeFileKind(FileKind::fifo, fifo));
  const fs::path folder = temp / "folder.csv";
  ASSERT_TRUE(testing::makeFileKind(FileKind::folder, folder));
  const std::array<std::pair<fs::path, std::string>, 4> sources = {{
      {fifo, "posix_ENODEV"},
      {"/dev/zero", "posix_ENODEV"},
      {"/dev/null", "posix_ENODEV"},
      {folder, "posix_EISDIR"},
  }};
  for (const char* command : {"fingerprint ", "draft create ", "edit "}) {
    for (const auto& [path, cause] : sources) {
      SCOPED_TRACE(command + path.string());
      const testing::ToolRun run = testing::runToolWithin(10, command + quotedPath(path));
      if (run.status == -1) {
        ADD_FAILURE() << "the tool hung";
        continue;
      }
      EXPECT_EQ(run.status, 1) << run.out;
      const std::optional<Json> line = parseJson(run.out);
      ASSERT_TRUE(line) << run.out;
      EXPECT_EQ(line->value("error", ""), "io");
      EXPECT_EQ(line->value("cause", ""), cause);
      EXPECT_FALSE(anyDraft());
    }
  }
  // A regular file still makes its draft.
  const testing::ToolRun made =
      testing::runToolWithin(10, "draft create " + quotedPath(temp.write("t.csv", kContent)));
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(anyDraft());
}

// The fault as a user met it: converting into an existing folder.
TEST_F(TsrtoolFileKinds, ConvertIntoAFolderLeavesTheFolder) {
  const fs::path in = temp.write("in.csv", kContent);
  const fs::path folder = temp / "out";
  ASSERT_TRUE(testing::makeFileKind(FileKind::folder, folder));
  const std::string before = pictureOf(temp.path());
  const testing::ToolRun run =
      testing::runTool("convert " + quotedPath(in) + " " + quotedPath(folder));
  EXPECT_EQ(run.status, 1) << run.out;
  const std::optional<Json> line = parseJson(run.out);
  ASSERT_TRUE(line) << run.out;
  EXPECT_EQ(line->value("cause", ""), "posix_EISDIR");
  EXPECT_EQ(pictureOf(temp.path()), before);
}

}  // namespace
}  // namespace tsr
