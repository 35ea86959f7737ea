// tsrtool fingerprint and draft create end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <utility>

#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/json.h"
#include "support/installer_fixture.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::TemporaryFolder;
using ::testing::ElementsAre;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TsrtoolDrafts, PrintsFingerprintsAndMakesDrafts) {
  TemporaryFolder folder;
  const fs::path original = folder.write("orders.csv", "id,amount\n1,20\n2,30\n");
  const fs::path root = folder / "share" / "tsr" / "Drafts";
  const std::string quoted = testing::quotedPath(original);
  testing::ToolRun print = testing::runTool("fingerprint " + quoted);
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out, dumpJson(Fingerprint::of(original.string()).toJson()) + "\n");

  testing::ToolRun made;
  {
    // The child inherits the drafts root through the environment.
    testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "share").string());
    made = testing::runTool("draft create " + quoted);
  }
  EXPECT_EQ(made.status, 0);
  auto line = parseOrderedJson(made.out);
  ASSERT_TRUE(line && line->contains("id") && line->contains("folder")) << made.out;
  EXPECT_EQ(line->size(), 2u);
  fs::path draftFolder = (*line)["folder"].get<std::string>();
  EXPECT_EQ(draftFolder, root / (*line)["id"].get<std::string>());
  EXPECT_THAT(namesIn(draftFolder), ElementsAre("base.csv", "base.json"));
  EXPECT_EQ(modeOf(root), 0700u);

  testing::ToolRun missing = testing::runTool("fingerprint " + testing::quotedPath(folder / "none"));
  EXPECT_EQ(missing.status, 1);
  auto error = parseOrderedJson(missing.out);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["error"], "io");
  EXPECT_EQ((*error)["cause"], "cocoa_ENOENT");
  EXPECT_EQ(testing::runTool("draft create").status, 2);
  EXPECT_EQ(testing::runTool("fingerprint a b").status, 2);
}

// A refused edit is refused before a draft is made for it.
TEST(TsrtoolDrafts, RefusedEditsMakeNoDraft) {
  TemporaryFolder folder;
  const std::string original = testing::quotedPath(folder.write("orders.csv", "id\n1\n2\n"));
  testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "share").string());
  using R = AppError::Refusal;
  const std::array<std::pair<std::string, R>, 3> cases{{
      {"--set 0,0," + testing::quotedPath("\xC3"), R::notText},
      {"--move-rows 0,1,0", R::ontoItself},
      {"--insert-rows 1,0", R::noCount},
  }};
  for (const auto& [edit, why] : cases) {
    const testing::ToolRun run = testing::runTool("edit " + original + " " + edit + " --replace");
    EXPECT_EQ(run.status, 1) << edit;
    const Json line = parseJson(run.out).value_or(Json());
    EXPECT_EQ(line["message"], AppError::outOfRange(why).userMessage()) << edit;
  }
  EXPECT_EQ(testing::readFile(folder / "orders.csv"), "id\n1\n2\n");
  EXPECT_FALSE(fs::exists(folder / "share" / "tsr" / "Drafts" / ""));
  EXPECT_EQ(testing::runTool("draft list").out, "");
}

}  // namespace
}  // namespace tsr
