/*
 * Drives a tool session through SessionDriver: op builds a request, ask sends it and returns the
 * reply. The order of requests matters, because the session keeps state between them: the shown
 * tab, the edits, the history of query texts, and an open question that a later answer uses up.
 * Tab 0 is the source table, and results are numbered from 1. Tests that open a second session
 * give it the same file and drafts folder, so what it reports of earlier work has come back from
 * disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/foundation/json.h"
#include "support/session_driver.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using testing::SessionDriver;
using testing::TemporaryFolder;

// The name is written last, so it wins over an "op" already among the fields. The fields are a
// copy, and the caller's object stays as it was.
Json op(const char* name, Json fields = Json::object()) {
  fields["op"] = name;
  return fields;
}

// Runs, edits of a tab, the replace question and run again; then the same
// drafts reopened give back the tabs and the history.
TEST(SessionTabsTest, RunsLandInTabsThatComeBackOnReopen) {
  TemporaryFolder folder;
  const auto file = folder.write("people.csv", "name,age\nAda,36\nBob,41\nCy,7\n");
  const auto drafts = folder / "drafts";
  // Declared outside the block because it must outlive the first session, whose driver is
  // destroyed before the second one opens the same drafts.
  Json list;
  {
    SessionDriver session(file, drafts, {"--tabs"});
    const Json opened = session.ask(op("open"));
    EXPECT_EQ(opened["tabs"], Json::array());
    EXPECT_EQ(opened["shown"], 0);

    // Ada 36 and Bob 41 pass the filter and Cy 7 does not, so tab 1 has two rows of one column.
    const Json ran = session.ask(op("run", {{"text", "select name where age > 10"}, {"target", "new_tab"}}));
    EXPECT_EQ(ran["ok"], true);
    EXPECT_EQ(ran["outcome"], "ran");
    EXPECT_EQ(ran["tab"], 1);
    EXPECT_EQ(ran["shown"], 1);
    EXPECT_EQ(ran["question"], nullptr);

    // A failed run makes no tab, so the next result is still number 2, but its text does enter the
    // history. The range 7 to 13 covers "nosuch".
    const Json failed = session.ask(op("run", {{"text", "select nosuch"}}));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(failed["error"]["code"], "unknown_column");
    EXPECT_EQ(failed["range"], Json::array({7, 13}));

    EXPECT_EQ(session.ask(op("set", {{"tab", 1}, {"row", 0}, {"column", 0}, {"value", "Zed"}}))["journaled"], true);
    // The ranges may reach past the table; the reply holds just the cells that exist, here two
    // rows of one column.
    EXPECT_EQ(session.ask(op("cells", {{"tab", 1}, {"rows", {0, 9}}, {"columns", {0, 9}}}))["cells"],
              Json::parse(R"([["Zed"],["Bob"]])"));
    // Tab 1 now has an edit that a new result would wipe out, so the run stops at a question and
    // waits for the answer.
    const Json asked = session.ask(op("run", {{"text", "select age"}, {"target", "this_tab"}}));
    EXPECT_EQ(asked["outcome"], "asks_replace");
    EXPECT_EQ(asked["question"],
              Json::parse(R"({"tab":1,"message":"tab-1 has edits in 1 cell. Replace it with the new result?","editedCells":1})"));
    // The answer carries no query text: it runs the "select age" that was waiting, in a new tab.
    // That uses up the question, so the second answer finds nothing to run.
    const Json newTab = session.ask(op("answer", {{"choice", "new_tab"}}));
    EXPECT_EQ(newTab["outcome"], "ran");
    EXPECT_EQ(newTab["tab"], 2);
    EXPECT_EQ(session.ask(op("answer", {{"choice", "replace"}}))["outcome"], "not_run");

    // Without a "tab" the edit goes to the source table: Cy's age becomes 70. Tab 2 was made from
    // the old value, so refresh must now offer to run it again.
    EXPECT_EQ(session.ask(op("set", {{"row", 2}, {"column", 1}, {"value", "70"}}))["journaled"], true);
    const Json line = session.ask(op("refresh"));
    EXPECT_EQ(line["runAgainShown"], true);
    EXPECT_EQ(line["line"], "The source changed after this result");
    // Running again refills tab 2 in place and makes no new tab, which is why nextNumber is still
    // 3 further down.
    EXPECT_EQ(session.ask(op("again"))["outcome"], "ran");
    EXPECT_EQ(session.ask(op("refresh"))["runAgainShown"], false);
    EXPECT_EQ(session.ask(op("cells", {{"tab", 2}, {"rows", {0, 9}}, {"columns", {0, 0}}}))["cells"],
              Json::parse(R"([["36"],["41"],["70"]])"));

    list = session.ask(op("tabs"));
    EXPECT_EQ(list["nextNumber"], 3);
    // The failed text is kept, "select age" appears once although it was first asked about and
    // then run, and running again adds nothing.
    EXPECT_EQ(list["history"], Json::parse(R"(["select name where age > 10","select nosuch","select age"])"));
    ASSERT_EQ(list["list"].size(), 2u);
    EXPECT_EQ(list["list"][0]["hasEdits"], true);
    EXPECT_EQ(list["list"][1]["baseWritten"], true);
    EXPECT_EQ(session.ask(op("close"))["ok"], true);
    EXPECT_EQ(session.finish(), 0);
  }
  SessionDriver reopened(file, drafts, {"--tabs"});
  const Json opened = reopened.ask(op("open"));
  EXPECT_EQ(opened["shown"], list["shown"]);
  const Json again = reopened.ask(op("tabs"));
  EXPECT_EQ(again["history"], list["history"]);
  EXPECT_EQ(again["nextNumber"], list["nextNumber"]);
  ASSERT_EQ(again["list"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Just these keys are compared between the two sessions; other fields of an entry are left out
    // of the check.
    for (const char* key : {"number", "query", "words", "source", "rows", "columns", "hasEdits", "editedCells"}) {
      EXPECT_EQ(again["list"][i][key], list["list"][i][key]) << key;
    }
  }
  // The edited cell comes back as well, so the edit of a result tab is stored along with the tab.
  EXPECT_EQ(reopened.ask(op("cells", {{"tab", 1}, {"rows", {0, 9}}, {"columns", {0, 9}}}))["cells"],
            Json::parse(R"([["Zed"],["Bob"]])"));
  EXPECT_EQ(reopened.finish(), 0);
}

// Answered "ran" means on disk: a kill right after loses neither the tab
// nor its rows.
TEST(SessionTabsTest, AKillAfterRanLosesNothing) {
  TemporaryFolder folder;
  const auto file = folder.write("people.csv", "name,age\nAda,36\nBob,41\nCy,7\n");
  const auto drafts = folder / "drafts";
  // The rounds share one drafts folder, so tabs and history pile up: round 3 starts with two tabs
  // and must reopen with three.
  for (int runs = 1; runs <= 3; ++runs) {
    SCOPED_TRACE(runs);
    {
      SessionDriver session(file, drafts, {"--tabs"});
      session.ask(op("open"));
      // The limit equals the round, so in round 2 the new tab is number 2 with 2 rows, and a lost
      // or mixed-up tab shows in either figure.
      const Json ran = session.ask(op("run", {{"text", "select name limit " + std::to_string(runs)}}));
      ASSERT_EQ(ran["outcome"], "ran");
      // Sent directly after the reply, with no close before it, so the session gets no orderly end
      // in which to write anything still held back.
      session.kill();
    }
    SessionDriver reopened(file, drafts, {"--tabs"});
    const Json opened = reopened.ask(op("open"));
    ASSERT_EQ(opened["tabs"].size(), static_cast<size_t>(runs));
    const Json& last = opened["tabs"][static_cast<size_t>(runs - 1)];
    EXPECT_EQ(last["number"], runs);
    EXPECT_EQ(last["rows"], runs);
    EXPECT_EQ(last["baseWritten"], true);
    const Json tabs = reopened.ask(op("tabs"));
    EXPECT_EQ(tabs["history"].size(), static_cast<size_t>(runs));
    EXPECT_EQ(reopened.finish(), 0);
  }
}

TEST(SessionTabsTest, BadTabRequestsAreRefused) {
  TemporaryFolder folder;
  const auto file = folder.write("people.csv", "name,age\nAda,36\n");
  SessionDriver session(file, folder / "drafts", {"--tabs"});
  session.ask(op("open"));
  EXPECT_EQ(session.ask(op("cells", {{"tab", 4}, {"rows", {0, 1}}, {"columns", {0, 1}}}))["error"]["code"],
            "bad_request");
  EXPECT_EQ(session.ask(op("run", {{"text", "select *"}, {"target", "elsewhere"}}))["error"]["code"], "bad_request");
  // An unknown choice is refused as a bad request even with no question open, whereas a known
  // choice in that state answers "not_run".
  EXPECT_EQ(session.ask(op("answer", {{"choice", "maybe"}}))["error"]["code"], "bad_request");
  // Blank text is not run and makes no result, and "ok" is false although the request itself is
  // well formed.
  const Json blank = session.ask(op("run", {{"text", "   "}}));
  EXPECT_EQ(blank["outcome"], "not_run");
  EXPECT_EQ(blank["ok"], false);
  EXPECT_EQ(session.finish(), 0);
}

// A result tab saves through the panel: save asks for a file, saveAs writes
// it, a target in the tabs' own folder is refused.
TEST(SessionTabsTest, SaveAsWritesAResultTabAndRefusesTheTabsFolder) {
  TemporaryFolder folder;
  const auto file = folder.write("people.csv", "name,age\nAda,36\nBob,41\nCy,7\n");
  const auto drafts = folder / "drafts";
  SessionDriver session(file, drafts, {"--tabs"});
  (void)session.ask(op("open"));
  // The source is shown and has no edits yet, so there is nothing to write.
  EXPECT_EQ(session.ask(op("save"))["request"], "nothing_to_save");
  ASSERT_EQ(session.ask(op("run", {{"text", "select name"}}))["outcome"], "ran");
  EXPECT_EQ(session.ask(op("set", {{"tab", 1}, {"row", 0}, {"column", 0}, {"value", "Ann"}}))["journaled"], true);
  EXPECT_EQ(session.ask(op("save"))["request"], "needs_save_as");
  // Giving up the panel must not lose the edit: the saveAs below still writes "Ann".
  EXPECT_EQ(session.ask(op("saveCancelled"))["ok"], true);

  const auto target = folder / "out.csv";
  const Json saved = session.ask(op("saveAs", {{"tab", 1}, {"path", target.string()}}));
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["error"], nullptr);
  // Read in binary so that the comparison covers the exact bytes, line ends included.
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "name\nAnn\nBob\nCy\n");
  // Once written to a file, the tab no longer counts as edited.
  EXPECT_EQ(session.ask(op("tabs"))["list"][0]["hasEdits"], false);

  // The test searches for the tab's stored table instead of fixing the folder names between the
  // drafts folder and "tabs". If nothing is found, the assertion below stops the test before an
  // empty path is used.
  std::filesystem::path base;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drafts)) {
    if (entry.path().filename() == "base.csv" && entry.path().string().find("/tabs/") != std::string::npos) {
      base = entry.path();
    }
  }
  ASSERT_FALSE(base.empty());
  const Json refused = session.ask(op("saveAs", {{"tab", 1}, {"path", base.string()}}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "io");
  EXPECT_EQ(refused["error"]["cause"], "posix_EINVAL");
  // A saveAs without a path is a malformed request, unlike the refused target above, which is
  // reported as an io error.
  EXPECT_EQ(session.ask(op("saveAs", {{"tab", 1}}))["error"]["code"], "bad_request");
}

// Tabs chosen, named and closed through the session, and the status
// line's message and pills; the tab list written before each answer.
TEST(SessionTabsTest, TabsAreChosenNamedAndClosed) {
  TemporaryFolder folder;
  const auto file = folder.write("people.csv", "name,age\nAda,36\nBob,41\n");
  SessionDriver session(file, folder / "drafts", {"--tabs"});
  session.ask(op("open"));
  session.ask(op("run", {{"text", "select name"}}));
  session.ask(op("run", {{"text", "select age"}}));

  // Spaces around the name are removed, so the title is "Paris".
  const Json renamed = session.ask(op("rename", {{"tab", 1}, {"name", " Paris "}}));
  EXPECT_EQ(renamed["refusal"], nullptr);
  EXPECT_EQ(renamed["title"], "Paris");
  // Names are compared without regard to case, so PARIS clashes with Paris and tab 2 keeps its
  // title. The refusal is then what the status line shows.
  const Json refused = session.ask(op("rename", {{"tab", 2}, {"name", "PARIS"}}));
  EXPECT_EQ(refused["refusal"], "A tab is already named PARIS.");
  EXPECT_EQ(refused["title"], "tab-2");

  const Json status = session.ask(op("status"));
  EXPECT_EQ(status["message"], Json::parse(R"({"text":"A tab is already named PARIS.","kind":"refused"})"));
  EXPECT_EQ(status["pills"]["rows"], "tab-2 \u00B7 2 rows");

  // Tab 2 is the last one, so next wraps round to the source, whose bar is empty, and previous
  // wraps back to tab 2 and its query.
  const Json next = session.ask(op("next"));
  EXPECT_EQ(next["shown"], 0);
  EXPECT_EQ(next["bar"], "");
  const Json previous = session.ask(op("previous"));
  EXPECT_EQ(previous["shown"], 2);
  EXPECT_EQ(previous["bar"], "select age");
  // Choosing a tab that does not exist leaves the shown tab as it was, here 2.
  EXPECT_EQ(session.ask(op("select", {{"tab", 7}}))["shown"], 2);
  EXPECT_EQ(session.ask(op("select", {{"tab", 1}}))["bar"], "select name");

  EXPECT_EQ(session.ask(op("set", {{"tab", 2}, {"row", 0}, {"column", 0}, {"value", "9"}}))["journaled"], true);
  // Tab 2 has an edited cell, so closing it asks first and the tab stays until the answer.
  const Json asked = session.ask(op("closeTab", {{"tab", 2}}));
  EXPECT_EQ(asked["ok"], true);
  EXPECT_EQ(asked["outcome"], "asks_close");
  EXPECT_EQ(asked["question"],
            Json::parse(R"({"tab":2,"message":"Close tab-2? Its 1 edited cell is lost.","editedCells":1})"));
  const Json panel = session.ask(op("answerClose", {{"choice", "save_as"}}));
  EXPECT_EQ(panel["outcome"], "save_panel");
  EXPECT_EQ(panel["suggestedName"], "people \u2013 tab-2.csv");
  // Choosing save_as already used up the question, so this answer closes nothing; the tab has to
  // be asked about again.
  EXPECT_EQ(session.ask(op("answerClose", {{"choice", "close"}}))["outcome"], "not_closed");
  EXPECT_EQ(session.ask(op("closeTab", {{"tab", 2}}))["outcome"], "asks_close");
  const Json closed = session.ask(op("answerClose", {{"choice", "close"}}));
  EXPECT_EQ(closed["outcome"], "closed");
  EXPECT_EQ(closed["question"], nullptr);
  // The source table cannot be closed.
  EXPECT_EQ(session.ask(op("closeTab", {{"tab", 0}}))["outcome"], "not_closed");
  EXPECT_EQ(session.ask(op("answerClose", {{"choice", "later"}}))["error"]["code"], "bad_request");
  EXPECT_EQ(session.ask(op("blur"))["ok"], true);

  const Json list = session.ask(op("tabs"));
  EXPECT_EQ(list["shown"], 1);
  ASSERT_EQ(list["list"].size(), 1u);
  EXPECT_EQ(list["list"][0]["name"], "Paris");
  EXPECT_EQ(session.finish(), 0);
}

// The completion's ops: a bar edit opens a counted value list, keys move
// and accept, and Return with nothing to accept runs the query.
TEST(SessionTabsTest, CompletionOpsShowTheListAndAcceptRows) {
  TemporaryFolder folder;
  const auto file = folder.write("cities.csv", "city,size\nLondon,9\nLyon,2\nLondon,8\n");
  SessionDriver session(file, folder / "drafts", {"--tabs"});
  session.ask(op("open"));
  // The text is 15 characters long and the cursor is taken to be at its end. The anchor, 13, is
  // the opening quote, where the accepted value will start, while "typed" leaves the quote out.
  // London is in two rows, hence its count of 2.
  const Json listed = session.ask(op("bar", {{"text", "where city = 'L"}}));
  EXPECT_EQ(listed["bar"], "where city = 'L");
  EXPECT_EQ(listed["cursor"], 15);
  EXPECT_EQ(listed["pending"], false);
  EXPECT_EQ(listed["completion"], Json::parse(R"({"head":"CITY","rows":[
      {"kind":"value","text":"London","typeMark":null,"count":2},
      {"kind":"value","text":"Lyon","typeMark":null,"count":1}],"highlighted":0,"anchor":13,"typed":"L"})"));
  const Json down = session.ask(op("key", {{"key", "down"}}));
  EXPECT_EQ(down["used"], true);
  EXPECT_EQ(down["completion"]["highlighted"], 1);
  // With a list open, Return takes the highlighted row instead of running the query, so the reply
  // has no outcome. 'Lyon' with both quotes is 6 characters from 13, which puts the cursor at 19.
  const Json accepted = session.ask(op("key", {{"key", "return"}}));
  EXPECT_EQ(accepted["used"], true);
  EXPECT_EQ(accepted["bar"], "where city = 'Lyon'");
  EXPECT_EQ(accepted["cursor"], 19);
  EXPECT_EQ(accepted["completion"], nullptr);
  EXPECT_FALSE(accepted.contains("outcome"));

  const Json unsettled = session.ask(op("bar", {{"text", "select c"}, {"settle", false}}));
  EXPECT_EQ(unsettled["completion"]["head"], "COLUMNS \u201Cc\u201D");
  EXPECT_EQ(unsettled["completion"]["rows"][0]["typeMark"], "abc");
  // Moving the cursor into the word "select" closes the list, so Esc has nothing to close and
  // reports itself unused.
  EXPECT_EQ(session.ask(op("move", {{"cursor", 2}}))["completion"], nullptr);
  EXPECT_EQ(session.ask(op("key", {{"key", "esc"}}))["used"], false);
  // "se|lect c" offers nothing; back at the end Tab brings the list back.
  EXPECT_EQ(session.ask(op("key", {{"key", "tab"}}))["used"], false);
  // Returning to the end, offset 8, does not reopen the list by itself; it takes the Tab key.
  EXPECT_EQ(session.ask(op("move", {{"cursor", 8}}))["completion"], nullptr);
  EXPECT_EQ(session.ask(op("key", {{"key", "tab"}}))["used"], true);
  const Json clicked = session.ask(op("click", {{"row", 0}}));
  EXPECT_EQ(clicked["used"], true);
  EXPECT_EQ(clicked["bar"], "select city");
  // The click closed the list, so Return now runs the query: "used" is false and the reply carries
  // the outcome of the run.
  const Json ran = session.ask(op("key", {{"key", "return"}}));
  EXPECT_EQ(ran["used"], false);
  EXPECT_EQ(ran["outcome"], "ran");
  EXPECT_EQ(ran["tab"], 1);
  EXPECT_EQ(session.ask(op("key", {{"key", "space"}}))["error"]["code"], "bad_request");
  EXPECT_EQ(session.ask(op("close"))["ok"], true);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tsr
