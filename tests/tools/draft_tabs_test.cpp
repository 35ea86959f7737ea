// tsrtool draft tabs: what a load would read back from a draft's tab files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drafts/draft_store.h"
#include "core/foundation/json.h"
#include "core/tabs/result_file.h"
#include "core/tabs/tabs_file.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// Text after the last newline is ignored. A line that does not parse fails the test and is left
// out, so later indexes would shift.
std::vector<OrderedJson> lines(const std::string& out) {
  std::vector<OrderedJson> parsed;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto line = parseOrderedJson(out.substr(start, end - start));
    EXPECT_TRUE(line) << out;
    if (line) parsed.push_back(*line);
  }
  return parsed;
}

// Names come in the order they were printed, so comparing them checks the order of the keys as
// well as their presence.
std::vector<std::string> keys(const OrderedJson& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

TEST(TsrtoolDraftTabs, PrintsTheStoredListAndEveryTab) {
  testing::TemporaryFolder folder;
  const DraftStore store(folder / "Drafts");
  const DraftInfo info = DraftStore::fileRecord(DraftID::make(), folder / "people.csv",
                                                Fingerprint{}, std::nullopt, Date{1});
  const fs::path draftFolder = store.root() / info.id.raw();
  store.writeInfo(info, draftFolder);

  DraftInfo tabInfo = info;
  tabInfo.id = DraftID::make();
  tabInfo.untitled = true;
  // The folder under "tabs" carries the tab's number, which ties this draft to the entry numbered
  // 2 below.
  const fs::path tabDraft = draftFolder / "tabs" / "2" / tabInfo.id.raw();
  store.writeInfo(tabInfo, tabDraft);
  ResultFile result;
  // The second column has no type, and has to come back as null in its place in the list.
  result.types = {std::string("number"), std::nullopt};
  result.savedJournalLength = 3;
  writeFile(tabDraft / "result.json", dumpJson(result.toJson()));

  TabsFile file;
  // Lower than the entry numbered 4 below. The output must still say 3, so the stored number is
  // printed as it is and not worked out from the tabs.
  file.nextNumber = 3;
  file.shown = 2;
  TabsFile::Entry two;
  two.number = 2;
  two.name = "Sales";
  two.query = "select a";
  two.sourceJournalLength = 4;
  two.ranAt = Date{12.5};
  // This tab gets no folder under "tabs", so its draft, types and savedJournalLength must print as
  // null.
  TabsFile::Entry four;
  four.number = 4;
  four.query = "select b";
  four.words = "b";
  four.source = 2;
  file.tabs = {two, four};
  writeFile(draftFolder / "tabs.json", file.encode());
  writeFile(draftFolder / "history.json", HistoryFile{1, {"select a", "b"}}.encode());

  // The drafts root is passed on the command line here, so the runs do not depend on
  // XDG_DATA_HOME.
  const std::string drafts = " --drafts " + testing::quotedPath(store.root());
  const testing::ToolRun run = testing::runTool("draft tabs " + info.id.raw() + drafts);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<OrderedJson> printed = lines(run.out);
  // One line for the list itself, then one for each of the two tabs in stored order.
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(keys(printed[0]), (std::vector<std::string>{"nextNumber", "shown", "history"}));
  EXPECT_EQ(printed[0]["nextNumber"], 3);
  EXPECT_EQ(printed[0]["shown"], 2);
  EXPECT_EQ(printed[0]["history"], (OrderedJson{"select a", "b"}));
  // Both tabs print this full set of keys. A value that was not stored shows as null, so a reader
  // can count on the key being there.
  const std::vector<std::string> tabKeys = {"number", "name", "query", "words", "source",
                                            "sourceJournalLength", "ranAt", "draft", "types",
                                            "savedJournalLength"};
  EXPECT_EQ(keys(printed[1]), tabKeys);
  EXPECT_EQ(printed[1]["number"], 2);
  EXPECT_EQ(printed[1]["name"], "Sales");
  EXPECT_EQ(printed[1]["words"], nullptr);
  EXPECT_EQ(printed[1]["sourceJournalLength"], 4);
  EXPECT_EQ(printed[1]["ranAt"], 12.5);
  EXPECT_EQ(printed[1]["draft"], tabInfo.id.raw());
  EXPECT_EQ(printed[1]["types"], (OrderedJson{"number", nullptr}));
  EXPECT_EQ(printed[1]["savedJournalLength"], 3);
  EXPECT_EQ(keys(printed[2]), tabKeys);
  EXPECT_EQ(printed[2]["name"], nullptr);
  EXPECT_EQ(printed[2]["words"], "b");
  EXPECT_EQ(printed[2]["source"], 2);
  EXPECT_EQ(printed[2]["draft"], nullptr);
  EXPECT_EQ(printed[2]["types"], nullptr);
  EXPECT_EQ(printed[2]["savedJournalLength"], nullptr);

  // A freshly made id is well formed but has no draft, which gives exit 1 and an error line. Text
  // that is no id at all gives exit 2, as the last check shows.
  const testing::ToolRun unknown = testing::runTool("draft tabs " + DraftID::make().raw() + drafts);
  EXPECT_EQ(unknown.status, 1);
  auto error = parseOrderedJson(unknown.out);
  ASSERT_TRUE(error) << unknown.out;
  EXPECT_EQ((*error)["error"], "no_draft");
  EXPECT_EQ(testing::runTool("draft tabs not-an-id" + drafts).status, 2);
}

}  // namespace
}  // namespace tsr
