// tsrtool fingerprint and draft create end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <vector>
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

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TsrtoolDrafts, PrintsFingerprintsAndMakesDrafts) {
  TemporaryFolder folder;
  const fs::path original = folder.write("orders.csv", "id,amount\n1,20\n2,30\n");
  // Where the tool should put its drafts once XDG_DATA_HOME is the "share" folder. It does not
  // exist yet, so the tool has to make the whole path.
  const fs::path root = folder / "share" / "tsr" / "Drafts";
  const std::string quoted = testing::quotedPath(original);
  testing::ToolRun print = testing::runTool("fingerprint " + quoted);
  EXPECT_EQ(print.status, 0);
  // The expected text comes from fingerprinting the same file in-process, so no fixed value needs
  // updating if the format changes.
  EXPECT_EQ(print.out, dumpJson(Fingerprint::of(original.string()).toJson()) + "\n");

  // Declared outside the block so the result outlives the environment change, which is wanted for
  // this one run only.
  testing::ToolRun made;
  {
    // The child inherits the drafts root through the environment.
    testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "share").string());
    made = testing::runTool("draft create " + quoted);
  }
  EXPECT_EQ(made.status, 0);
  auto line = parseOrderedJson(made.out);
  // Stops the test here if the line or a key is missing, since the lines below dereference it
  // unchecked.
  ASSERT_TRUE(line && line->contains("id") && line->contains("folder")) << made.out;
  EXPECT_EQ(line->size(), 2u);
  fs::path draftFolder = (*line)["folder"].get<std::string>();
  EXPECT_EQ(draftFolder, root / (*line)["id"].get<std::string>());
  // The match is exact, so any further file left in a new draft would fail it.
  EXPECT_THAT(namesIn(draftFolder), ElementsAre("base.csv", "base.json"));
  // The root is open to its owner alone, with no access for group or others.
  EXPECT_EQ(modeOf(root), 0700u);

  testing::ToolRun missing = testing::runTool("fingerprint " + testing::quotedPath(folder / "none"));
  EXPECT_EQ(missing.status, 1);
  auto error = parseOrderedJson(missing.out);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["error"], "io");
  EXPECT_EQ((*error)["cause"], "cocoa_ENOENT");
  // Too few or too many arguments exit with 2, apart from the 1 given above for a file that cannot
  // be read.
  EXPECT_EQ(testing::runTool("draft create").status, 2);
  EXPECT_EQ(testing::runTool("fingerprint a b").status, 2);
}

// A refused edit is refused before a draft is made for it.
TEST(TsrtoolDrafts, RefusedEditsMakeNoDraft) {
  TemporaryFolder folder;
  const std::string original = testing::quotedPath(folder.write("orders.csv", "id\n1\n2\n"));
  testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "share").string());
  using R = AppError::Refusal;
  // Each edit is paired with the reason it must be refused for: a value ending in a lone UTF-8
  // lead byte, a move that changes nothing, and an insert of zero rows.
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
  // The runs asked for --replace, yet the file must keep its exact bytes after all three refusals.
  EXPECT_EQ(testing::readFile(folder / "orders.csv"), "id\n1\n2\n");
  EXPECT_FALSE(fs::exists(folder / "share" / "tsr" / "Drafts" / ""));
  // With no draft made, the list prints nothing at all, not even an empty line.
  EXPECT_EQ(testing::runTool("draft list").out, "");
}

// The drafts window's model through the tool: events first, then the result.
TEST(TsrtoolDrafts, ListsOpensAndDiscardsThroughTheDraftsList) {
  TemporaryFolder folder;
  const fs::path original = folder.write("orders.csv", "id,amount\n1,20\n");
  testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "share").string());
  const testing::ToolRun made = testing::runTool("draft create " + testing::quotedPath(original));
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string id = (*parseOrderedJson(made.out))["id"].get<std::string>();
  // A line that does not parse becomes a null value instead of being dropped, so it shows up as a
  // mismatch in the matchers below.
  const auto lines = [](const std::string& out) {
    std::vector<OrderedJson> parsed;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
      parsed.push_back(parseOrderedJson(out.substr(from, end - from)).value_or(OrderedJson()));
    }
    return parsed;
  };

  // 7300 seconds is 2 hours and 100 seconds. The draft was made just before the clock is read, so
  // its age is slightly more than that, still far from 3 hours, and shows as "2 h".
  const auto later = static_cast<int64_t>(std::time(nullptr)) + 7300;
  const testing::ToolRun listed =
      testing::runTool("draft list --rows --now " + std::to_string(later));
  EXPECT_EQ(listed.status, 0);
  // One draft falls in the "1-9" bucket. The row has no changes and no tabs yet, and tabsText
  // spells the zero out.
  EXPECT_THAT(lines(listed.out),
              ElementsAre(OrderedJson{{"event", "drafts_list_opened"},
                                      {"props", {{"already_open", false}, {"count_bucket", "1-9"}}}},
                          OrderedJson{{"id", id},
                                      {"fileName", "orders.csv"},
                                      {"age", "2 h"},
                                      {"changeCount", 0},
                                      {"tabCount", 0},
                                      {"tabsText", "0 tabs"},
                                      {"untitled", false},
                                      {"originalPath", original.string()}}))
      << listed.out;

  const testing::ToolRun opened = testing::runTool("draft open " + id);
  EXPECT_EQ(opened.status, 0);
  EXPECT_THAT(lines(opened.out),
              ElementsAre(OrderedJson{{"event", "drafts_list_open"}, {"props", OrderedJson::object()}},
                          OrderedJson{{"url", original.string()}, {"openError", nullptr}}));
  // Takes the original away while its draft stays, so the next open has nothing to go back to.
  fs::remove(original);
  const testing::ToolRun missing = testing::runTool("draft open " + id + " --replace");
  // The command still exits with 0: the failure is told by the file_open_failed event and by
  // openError in the result, where url is null.
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(lines(missing.out),
              ElementsAre(OrderedJson{{"event", "drafts_list_replace"},
                                      {"props", OrderedJson::object()}},
                          OrderedJson{{"event", "file_open_failed"},
                                      {"props", {{"code", "original_missing"}}}},
                          OrderedJson{{"url", nullptr},
                                      {"openError",
                                       {{"code", "original_missing"},
                                        {"message", AppError::originalMissing().userMessage()}}}}));

  // The rows value is 0 because the only draft is gone.
  const testing::ToolRun discarded = testing::runTool("draft discard " + id);
  EXPECT_THAT(lines(discarded.out),
              ElementsAre(OrderedJson{{"event", "draft_discarded"},
                                      {"props", {{"via", "drafts_list"}}}},
                          OrderedJson{{"deleted", true}, {"rows", 0}}));
  // Discarding the same id again is no error, but prints no event, just a result with deleted
  // false.
  EXPECT_THAT(lines(testing::runTool("draft discard " + id).out),
              ElementsAre(OrderedJson{{"deleted", false}, {"rows", 0}}));
  // --now is refused without --rows, and an id that is not well formed is refused too, both with
  // exit 2.
  EXPECT_EQ(testing::runTool("draft list --now 5").status, 2);
  EXPECT_EQ(testing::runTool("draft open not-a-uuid").status, 2);
}

}  // namespace
}  // namespace tsr
