/*
 * Runs the session tool as a separate process on CSV files in temporary folders and checks its
 * JSON replies, the cells it shows and what it leaves on disk. The seeded test applies each edit
 * to a Model as well as to the tool, so that after a kill a new driver on the same file and drafts
 * folder can be held to the model's grid, give or take the one unanswered op. The other tests fix
 * the reply keys, the refusal codes and the choice between a draft and a changed original. Edits
 * outlive a session through the drafts folder, so sessions meant to continue each other must be
 * given the same one. A session accepts edits only after open, and finish ends its input and
 * returns the exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/drafts/draft_lookup.h"
#include "core/foundation/json.h"
#include "support/session_driver.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::readFileOrAbsent;
using testing::TemporaryFolder;
using testing::SessionDriver;
using testing::SessionReply;
using testing::ToolSession;

using Grid = std::vector<std::vector<std::string>>;
// No op in these tests adds or removes a column, so the width is fixed: csvOf reads this many
// cells from each row and Model::after checks column numbers against it.
constexpr int kColumns = 3;

// Cells are joined without quoting, so the model's values must hold no commas, quotes or line
// breaks. A row of three blank cells becomes ",,". The result has to equal the tool's saved file
// byte for byte, since the seeded test looks the file's content up among these strings.
std::string csvOf(const Grid& grid) {
  std::string text = "a,b,c\n";
  for (const auto& row : grid) {
    for (int c = 0; c < kColumns; ++c) text += (c ? "," : "") + row[static_cast<size_t>(c)];
    text += "\n";
  }
  return text;
}

// The grid the document should show, with the undo history of one session.
struct Model {
  // Data rows only: the header line is added by csvOf, so row 0 here is the second line of the
  // file.
  Grid grid;
  // Whole grids as they stood before each edit, newest last. Copying the grid keeps undo trivially
  // right, which matters more here than speed.
  std::vector<Grid> undo;
  std::vector<Grid> redo;

  // The grid after the op, had it been journaled; none when the document
  // would refuse it or change nothing.
  std::optional<Model> after(const Json& op) const {
    const std::string name = op["op"];
    // All changes go to the copy. The plain names grid, undo and redo below still mean the state
    // before the op, which is what the history has to store.
    Model next = *this;
    const int64_t rows = static_cast<int64_t>(grid.size());
    if (name == "set") {
      const int64_t row = op["row"];
      const int64_t column = op["column"];
      // Only the upper bounds are checked, because the test draws row and column with % and they
      // are never negative.
      if (row >= rows || column >= kColumns) return std::nullopt;
      std::string& cell = next.grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
      // Writing the value a cell already holds is not an edit: nothing is journaled, and the redo
      // history survives.
      if (cell == op["value"]) return std::nullopt;
      cell = op["value"];
    } else if (name == "insertRows" || name == "deleteRows") {
      const int64_t first = op["rows"][0];
      // A range may run past the end and is clipped to the last row. With 5 rows, [4,5] becomes
      // [4,4] and the count below is 1.
      const int64_t last = std::min(op["rows"][1].get<int64_t>(), rows - 1);
      if (first > last) return std::nullopt;
      const int64_t count = last - first + 1;
      if (name == "insertRows") {
        // As many blank rows go in as the range spans. For [1,2], "below" inserts two rows at
        // index 3 and "above" at index 1; "below" on the last row gives an index equal to the row
        // count, which appends.
        const int64_t at = op["side"] == "below" ? last + 1 : first;
        next.grid.insert(next.grid.begin() + at, static_cast<size_t>(count),
                         std::vector<std::string>(kColumns, ""));
      } else {
        // A delete must leave at least one row. With 2 rows, [0,1] has a count of 2 and is
        // refused. The random draws rely on this, as they take a remainder by the row count.
        if (count >= rows) return std::nullopt;
        next.grid.erase(next.grid.begin() + first, next.grid.begin() + last + 1);
      }
    } else if (name == "undo") {
      // Undo and redo return early: the shared ending below would record them as new edits and
      // empty the redo list.
      if (undo.empty()) return std::nullopt;
      next.redo.push_back(grid);
      next.grid = undo.back();
      next.undo.pop_back();
      return next;
    } else if (name == "redo") {
      if (redo.empty()) return std::nullopt;
      // The mirror of undo: the present grid goes back on the undo list before the newest redo
      // grid replaces it.
      next.undo.push_back(grid);
      next.grid = redo.back();
      next.redo.pop_back();
      return next;
    } else {
      return std::nullopt;
    }
    // Reached only by set, insertRows and deleteRows that changed something. The grid before the
    // edit becomes the next undo step, and a new edit makes the undone ones unreachable.
    next.undo.push_back(grid);
    next.redo.clear();
    return next;
  }
};

// Asks for far more rows and columns than the test files have, relying on the tool to clip the
// ranges to the sheet. Without a reply the grid is empty, which fails the caller's comparison, as
// the expected grids have at least one row.
Grid cellsOf(SessionDriver& driver) {
  std::optional<SessionReply> got =
      driver.call({{"op", "cells"}, {"rows", {0, 100000}}, {"columns", {0, 100}}});
  Grid grid;
  if (!got) return grid;
  for (const Json& row : got->reply["cells"]) grid.push_back(row.get<std::vector<std::string>>());
  return grid;
}

std::string describe(const Grid& grid) { return csvOf(grid); }

// Random ops against a grid model, the tool killed at random points, also
// while the working copy is written and in the middle of a replace. Every
// reopen shows each acknowledged op and at most the one sent after it; the
// original holds its old bytes or those of a replace; the file has one draft.
TEST(SessionTest, SeededRoundsSurviveKillsAnywhere) {
  // A few rounds in CI; TSR_SESSION_ROUNDS asks for more.
  const char* asked = std::getenv("TSR_SESSION_ROUNDS");
  // Text that is no number makes atoi return 0, which is raised to 1, so at least one round runs.
  const int rounds = asked ? std::max(1, std::atoi(asked)) : 3;
  int kills = 0;
  for (int seed = 1; seed <= rounds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed fixes the sequence of ops and kill choices, so a failing round can be drawn again.
    // Values are taken with % and not through the standard distributions, whose results may differ
    // between libraries. The moment at which a kill lands still depends on timing.
    std::mt19937 random(static_cast<unsigned>(seed));
    TemporaryFolder folder;
    Model model;
    for (int r = 0; r < 5; ++r) {
      // Each cell starts with a different text (r0a to r4c), so a row that was moved, lost or
      // doubled shows up in the comparison.
      model.grid.push_back({"r" + std::to_string(r) + "a", "r" + std::to_string(r) + "b",
                            "r" + std::to_string(r) + "c"});
    }
    const fs::path file = folder.write("grid.csv", csvOf(model.grid));
    const fs::path drafts = folder / "Drafts";
    // Every content the file may rightly have: the starting text, and the model's text at each
    // replace that was sent.
    std::set<std::string> originals{csvOf(model.grid)};
    std::optional<Model> pending;  // the op sent when the tool was killed

    // The last run only opens and checks.
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // Each run starts a new process on the same file and drafts folder, so whatever it shows
      // beyond the file's own cells must come from the draft.
      SessionDriver driver(file, drafts);
      std::optional<SessionReply> opened = driver.call({{"op", "open"}});
      ASSERT_TRUE(opened.has_value());
      ASSERT_EQ(opened->reply["phase"], "indexed") << opened->reply.dump();
      Grid shown = cellsOf(driver);
      // The killed tool may or may not have journaled the pending op, and both are right. What it
      // shows decides which grid the model continues from; anything else fails the next check.
      if (pending && shown == pending->grid) model.grid = pending->grid;
      ASSERT_EQ(shown, model.grid) << "shown:\n" << describe(shown) << "model:\n" << describe(model.grid);
      // History belongs to one session. After a reopen an undo must be refused until a new edit is
      // made, and the journaled check further down holds the tool to that.
      model.undo.clear();
      model.redo.clear();
      pending.reset();
      if (opened->reply["banner"] == "original_changed") {
        // A replace was cut short after the new file stood: the draft is of
        // the old bytes and the file already holds the edits.
        ASSERT_TRUE(driver.call({{"op", "discard"}}).has_value());
        // With the draft gone only the file is left to show, so this proves that discarding it
        // lost no edit.
        ASSERT_EQ(cellsOf(driver), model.grid);
      }
      // A kill in run 3 is thus still followed by one reopen.
      if (run == 4) {
        EXPECT_EQ(driver.finish(), 0);
        break;
      }

      bool killed = false;
      // Between 4 and 11 ops.
      const int ops = 4 + static_cast<int>(random() % 8);
      for (int i = 0; i < ops && !killed; ++i) {
        const int pick = static_cast<int>(random() % 100);
        // Never 0, because a delete leaves at least one row, so the remainders by it below are
        // defined.
        const int64_t rows = static_cast<int64_t>(model.grid.size());
        Json op;
        // Out of 100 draws, 55 are set, 8 insertRows, 8 deleteRows, 8 undo, 4 redo, 8 save and 9
        // cells. Only 50 different values are written, so now and then a set repeats what the cell
        // holds and must not be journaled.
        if (pick < 55) {
          op = {{"op", "set"}, {"row", random() % rows}, {"column", random() % kColumns},
                {"value", "v" + std::to_string(random() % 50)}};
        } else if (pick < 63) {
          const int64_t first = random() % rows;
          // The range covers one or two rows and may end one past the last row, which exercises
          // the clipping.
          op = {{"op", "insertRows"}, {"rows", {first, first + random() % 2}},
                {"side", random() % 2 ? "above" : "below"}};
        } else if (pick < 71) {
          const int64_t first = random() % rows;
          op = {{"op", "deleteRows"}, {"rows", {first, first + random() % 2}}};
        } else if (pick < 79) {
          op = {{"op", "undo"}};
        } else if (pick < 83) {
          op = {{"op", "redo"}};
        } else if (pick < 91) {
          op = {{"op", "save"}};
        } else {
          op = {{"op", "cells"}, {"rows", {0, 100000}}, {"columns", {0, 100}}};
        }
        // One draw decides whether and how the tool dies. On a replace, below 25 waits for the
        // saving state first and 25 to 39 kills at once. On an edit, below 12 kills before the
        // answer is read and 12 to 15 kills during the write of the working copy.
        const int kill = static_cast<int>(random() % 100);
        if (op["op"] == "save") {
          std::optional<SessionReply> saved = driver.call(op);
          ASSERT_TRUE(saved.has_value());
          // Any other answer means there is no sheet to confirm, so no replace follows.
          if (saved->reply["request"] != "show_sheet") continue;
          // Added before the replace is sent, since a kill may come after the new file is already
          // in place. No pending model is needed: a replace changes the file but not the grid.
          originals.insert(csvOf(model.grid));
          ASSERT_TRUE(driver.send({{"op", "replace"}}));
          if (kill < 40) {
            // Mid-replace: once the save slot is taken, or straight away.
            if (kill < 25) (void)driver.waitForState("isSaving", 5);
            driver.kill();
            killed = true;
            break;
          }
          // The replace went out with send, so its reply has to be read here before the next call.
          std::optional<SessionReply> replaced = driver.reply();
          ASSERT_TRUE(replaced.has_value());
          EXPECT_EQ(replaced->reply["request"], "replaced") << replaced->reply.dump();
          // A finished replace also ends the undo history, so an undo right after it is expected
          // to be refused.
          model.undo.clear();
          model.redo.clear();
          continue;
        }
        // The model is left alone and the outcome is kept aside in pending. If the op would be
        // refused, pending is empty and the next open must show the grid unchanged. Reads are left
        // out because they have no effect to look for later.
        if (kill < 12 && op["op"] != "cells") {
          // Sent, never acknowledged.
          pending = model.after(op);
          ASSERT_TRUE(driver.send(op));
          driver.kill();
          killed = true;
          break;
        }
        std::optional<SessionReply> got = driver.call(op);
        ASSERT_TRUE(got.has_value());
        if (op["op"] == "cells") {
          Grid grid;
          for (const Json& row : got->reply["cells"]) grid.push_back(row.get<std::vector<std::string>>());
          EXPECT_EQ(grid, model.grid);
          continue;
        }
        std::optional<Model> next = model.after(op);
        // Checked both ways: the tool must journal exactly the ops that the model says change
        // something.
        EXPECT_EQ(got->reply["journaled"], next.has_value()) << op.dump() << got->reply.dump();
        // The model moves on only if both agree. On a mismatch next may be empty, and the check
        // above has already failed.
        if (got->reply["journaled"] == true && next) model = *next;
        // This op was acknowledged and is already in the model, so pending stays empty and the
        // next open has to show it.
        if (kill >= 12 && kill < 16 && got->reply["journaled"] == true) {
          // While the working copy is written (3 s after the last edit).
          EXPECT_TRUE(driver.waitForState("isWriting", 6));
          driver.kill();
          killed = true;
        }
      }
      if (!killed) {
        // Half of the runs close the document themselves and the others leave that to the end of
        // input. Either way the next run expects every edit.
        if (random() % 2) {
          ASSERT_TRUE(driver.call({{"op", "close"}}).has_value());
        }
        EXPECT_EQ(driver.finish(), 0);
      }
      kills += killed;
      // Checked after kills too: the file must equal one of the known contents in full, so a
      // partly written file fails.
      EXPECT_TRUE(originals.count(readFileOrAbsent(file)) == 1) << readFileOrAbsent(file);
      // A reopen must go on with the draft it finds; a second one for the same file would fail
      // here.
      EXPECT_LE(tsr::drafts(DraftStore(drafts)).size(), 1u);
    }
  }
  // Guards the test itself: if the draws hardly ever killed the tool, the checks above would prove
  // little. It asks for one kill per round on average, not one in each.
  EXPECT_GE(kills, rounds);
}

TEST(SessionTest, RepliesCarryExactlyTheirKeys) {
  TemporaryFolder folder;
  const fs::path file = folder.write("grid.csv", "a,b\n1,2\n3,4\n");
  SessionDriver driver(file, folder / "Drafts");
  const auto keys = [](const Json& reply) {
    std::vector<std::string> names;
    for (const auto& [key, value] : reply.items()) names.push_back(key);
    return std::set<std::string>(names.begin(), names.end());
  };
  using Keys = std::set<std::string>;
  // Present in each reply, whether the request succeeded or not; the helper below adds them to the
  // keys that are special to one op.
  const Keys common{"id", "op", "ok", "error"};
  const auto with = [&](Keys more) {
    more.insert(common.begin(), common.end());
    return more;
  };
  std::optional<SessionReply> opened = driver.call({{"op", "open"}});
  ASSERT_TRUE(opened);
  // Sets are compared whole, so a new key in a reply fails this test just as a missing one does.
  EXPECT_EQ(keys(opened->reply), with({"phase", "banner", "draft", "journalLength", "rows", "columns"}));
  EXPECT_TRUE(opened->reply["banner"].is_null());
  // The file has three lines, and the header is not counted as a row.
  EXPECT_EQ(opened->reply["rows"], 2);
  std::optional<SessionReply> set = driver.call({{"op", "set"}, {"row", 0}, {"column", 1}, {"value", "x"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(keys(set->reply), with({"journaled", "journalLength"}));
  EXPECT_EQ(set->reply["journalLength"], 1);
  bool sawEvent = false;
  // Lines without an "event" key may be among these and are passed over; at least one event has to
  // come with the edit.
  for (const Json& line : set->between) {
    if (line.contains("event")) {
      EXPECT_EQ(keys(line), (Keys{"event", "props"}));
      sawEvent = true;
    }
  }
  EXPECT_TRUE(sawEvent);
  std::optional<SessionReply> saved = driver.call({{"op", "save"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(keys(saved->reply), with({"request", "sheet"}));
  EXPECT_EQ(saved->reply["request"], "show_sheet");
  EXPECT_EQ(keys(saved->reply["sheet"]), (Keys{"summary", "originalChanged", "needsUTF8"}));
  std::optional<SessionReply> cells = driver.call({{"op", "cells"}, {"rows", {0, 1}}, {"columns", {0, 1}}});
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->reply["cells"], Json::parse(R"([["1","x"],["3","4"]])"));
  // A row of 1.5 is no row number, and column and value are absent. The reply is an ordinary
  // refusal and the session goes on, as the keep after it shows.
  std::optional<SessionReply> bad = driver.call({{"op", "set"}, {"row", 1.5}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->reply["ok"], false);
  EXPECT_EQ(bad->reply["error"]["code"], "bad_request");
  // The keep carries an edit of its own, "y" at row 1, column 0. It is seen only after the reopen,
  // where the second row reads "y", "4".
  std::optional<SessionReply> kept = driver.call({{"op", "keep"}, {"pending", {{"row", 1}, {"column", 0}, {"value", "y"}}}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(keys(kept->reply), with({"banner"}));
  EXPECT_EQ(driver.finish(), 0);
  // The end of input closed the document after its last edit was journaled.
  SessionDriver again(file, folder / "Drafts");
  ASSERT_TRUE(again.call({{"op", "open"}}));
  EXPECT_EQ(cellsOf(again), (Grid{{"1", "x"}, {"y", "4"}}));
}

using Keys = std::set<std::string>;

Keys keysOf(const Json& reply) {
  Keys names;
  for (const auto& [key, value] : reply.items()) names.insert(key);
  return names;
}

// The refusal's code, or "" for a reply that says the request was done.
std::string codeOf(const Json& reply) {
  // A malformed reply yields a text that is no expected code, so the caller's comparison fails and
  // its message tells what was wrong.
  if (reply["ok"] == true) return reply["error"].is_null() ? "" : "error beside ok";
  if (!reply["error"].is_object() || !reply["error"]["code"].is_string()) return "no code";
  return reply["error"]["code"];
}

// Before open the document has nothing to show or edit: each request is
// refused at once, and the end of input ends the tool.
TEST(SessionTest, RequestsBeforeOpenAreRefusedAndTheEndOfInputEndsTheTool) {
  TemporaryFolder folder;
  const std::string text = "a,b\n1,2\n3,4\n";
  const fs::path file = folder.write("grid.csv", text);
  const std::array<Json, 10> requests{{
      {{"op", "cells"}, {"rows", {0, 1}}, {"columns", {0, 1}}},
      {{"op", "set"}, {"row", 0}, {"column", 0}, {"value", "x"}},
      {{"op", "undo"}},
      {{"op", "redo"}},
      {{"op", "save"}},
      {{"op", "replace"}},
      {{"op", "insertRows"}, {"rows", {0, 0}}},
      {{"op", "deleteRows"}, {"rows", {0, 0}}},
      {{"op", "keep"}},
      {{"op", "discard"}},
  }};
  {
    SessionDriver driver(file, folder / "Drafts");
    for (const Json& request : requests) {
      SCOPED_TRACE(request.dump());
      std::optional<SessionReply> got = driver.call(request);
      ASSERT_TRUE(got);
      EXPECT_EQ(codeOf(got->reply), "not_open");
      // A refusal before open carries only the common keys, without op-specific ones such as
      // journaled.
      EXPECT_EQ(keysOf(got->reply), (Keys{"id", "op", "ok", "error"}));
    }
    EXPECT_EQ(driver.finish(), 0);
  }
  // Sent whole before the tool reads it, as a pipe would.
  ToolSession session({"session", file.string(), "--drafts", (folder / "Drafts").string()});
  // Written as a raw line, without the "id" that the driver's replies carry.
  ASSERT_TRUE(session.send(R"({"op":"cells","rows":[0,1],"columns":[0,1]})"));
  EXPECT_EQ(session.finish(20), 0);
  EXPECT_EQ(readFileOrAbsent(file), text);
  // Refused edits must not leave a draft behind.
  EXPECT_TRUE(tsr::drafts(DraftStore(folder / "Drafts")).empty());
}

// A reply's ok says whether the request did what it asked; a refusal carries
// the document's own code where it reports one, and after close every
// request is refused.
TEST(SessionTest, RepliesSayWhetherTheRequestWasCarriedOut) {
  TemporaryFolder folder;
  const fs::path file = folder.write("one.csv", "a,b\n1,2\n");
  SessionDriver driver(file, folder / "Drafts");
  ASSERT_TRUE(driver.call({{"op", "open"}}));
  // The cases run in order in one session, and each builds on the state left by those before it.
  struct Case {
    Json request;
    const char* code;  // "" when done
    bool journaled;
  };
  const auto set = [](int64_t row, int64_t column, const char* value) {
    return Json{{"op", "set"}, {"row", row}, {"column", column}, {"value", value}};
  };
  const auto rows = [](const char* op, int64_t first, int64_t last) {
    return Json{{"op", op}, {"rows", {first, last}}};
  };
  // The file has the single row 1,2. After set "z", undo and redo it is z,2; the insert adds a
  // blank row 1, and deleting [1,3] is clipped to that row. Out of range comes before the
  // no-change rule: a blank value at row 5 is refused, not treated as already there.
  const std::vector<Case> cases{
      {set(5, 0, "x"), "out_of_range", false},
      {set(-1, 0, "x"), "out_of_range", false},
      {set(0, 9, "x"), "out_of_range", false},
      {set(5, 0, ""), "out_of_range", false},
      {set(0, 0, "1"), "", false},  // the cell already holds it
      {{{"op", "undo"}}, "nothing_to_undo", false},
      {set(0, 0, "z"), "", true},
      {{{"op", "redo"}}, "nothing_to_redo", false},
      {{{"op", "undo"}}, "", true},
      {{{"op", "redo"}}, "", true},
      {rows("insertRows", 5, 6), "out_of_range", false},
      {rows("insertRows", -2, -1), "out_of_range", false},
      {rows("deleteRows", 3, 3), "out_of_range", false},
      {rows("deleteRows", 0, 0), "last_row", false},
      {{{"op", "insertRows"}, {"rows", {0, 0}}, {"side", "below"}}, "", true},
      {rows("deleteRows", 1, 3), "", true},  // clipped to the row just inserted
      {{{"op", "keep"}}, "", false},
      {{{"op", "close"}}, "", false},
      {set(0, 0, "after"), "closed", false},
      {{{"op", "cells"}, {"rows", {0, 0}}, {"columns", {0, 0}}}, "closed", false},
      {{{"op", "open"}}, "closed", false},
      {{{"op", "close"}}, "closed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    std::optional<SessionReply> got = driver.call(c.request);
    ASSERT_TRUE(got);
    EXPECT_EQ(codeOf(got->reply), c.code) << got->reply.dump();
    // Only some replies have this key, so the expected value counts for those alone; for keep and
    // close it is just a placeholder.
    if (got->reply.contains("journaled")) {
      EXPECT_EQ(got->reply["journaled"], c.journaled);
    }
  }
  EXPECT_EQ(driver.finish(), 0);
  // A close keeps the edits made before it, and the "after" that was refused as closed must not
  // appear.
  SessionDriver again(file, folder / "Drafts");
  ASSERT_TRUE(again.call({{"op", "open"}}));
  EXPECT_EQ(cellsOf(again), (Grid{{"z", "2"}}));
}

// The document's own refusals: a failed read, and edits over an original
// that changed under the draft, until the user chooses.
TEST(SessionTest, TheDocumentsRefusalsReachTheReply) {
  TemporaryFolder folder;
  {
    // The file is never created, so open answers with a failed phase, and the process stays up to
    // refuse the edits that follow.
    SessionDriver driver(folder / "missing.csv", folder / "Drafts");
    std::optional<SessionReply> opened = driver.call({{"op", "open"}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reply["ok"], false);
    EXPECT_EQ(opened->reply["phase"], "failed");
    std::optional<SessionReply> set = driver.call({{"op", "set"}, {"row", 0}, {"column", 0}, {"value", "x"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(codeOf(set->reply), "not_indexed");
    std::optional<SessionReply> inserted = driver.call({{"op", "insertRows"}, {"rows", {0, 0}}});
    ASSERT_TRUE(inserted);
    EXPECT_EQ(codeOf(inserted->reply), "failed");
    EXPECT_EQ(driver.finish(), 0);
  }
  const fs::path file = folder.write("grid.csv", "a,b\n1,2\n");
  {
    // This session only leaves a draft behind, made from the bytes 1,2.
    SessionDriver driver(file, folder / "Drafts");
    ASSERT_TRUE(driver.call({{"op", "open"}}));
    std::optional<SessionReply> set = driver.call({{"op", "set"}, {"row", 0}, {"column", 1}, {"value", "x"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(codeOf(set->reply), "");
    EXPECT_EQ(driver.finish(), 0);
  }
  // Rewriting the file between the sessions is what makes the draft stale; the next open must
  // report it instead of laying the old edit over new rows.
  folder.write("grid.csv", "a,b\n10,20\n30,40\n");
  SessionDriver driver(file, folder / "Drafts");
  std::optional<SessionReply> opened = driver.call({{"op", "open"}});
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->reply["banner"], "original_changed");
  std::optional<SessionReply> set = driver.call({{"op", "set"}, {"row", 0}, {"column", 0}, {"value", "y"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(codeOf(set->reply), "draft_choice_pending");
  EXPECT_EQ(set->reply["journaled"], false);
  std::optional<SessionReply> deleted = driver.call({{"op", "deleteRows"}, {"rows", {0, 0}}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(codeOf(deleted->reply), "draft_choice_pending");
  std::optional<SessionReply> discarded = driver.call({{"op", "discard"}});
  ASSERT_TRUE(discarded);
  EXPECT_EQ(codeOf(discarded->reply), "");
  // The same request as the one refused above: only the discard in between makes it acceptable.
  set = driver.call({{"op", "set"}, {"row", 0}, {"column", 0}, {"value", "y"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(codeOf(set->reply), "");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tsr
