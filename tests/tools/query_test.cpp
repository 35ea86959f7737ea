// tsrtool query end to end: a file read as a document, queries and plain
// words run as the query bar runs them, result tabs, and the analysis of a
// text being typed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::quotedPath;
using testing::TemporaryFolder;
using testing::writeFile;

// The parsed lines serve lookups by key, while raw keeps the text as printed for checks that
// depend on key order. The status of -1 stands until a run fills it in.
struct QueryRun {
  int status = -1;
  std::vector<Json> lines;
  std::vector<std::string> raw;
};

// A line that is not JSON fails the test and is left out of lines but kept in raw, so an index
// means the same line in both only while every line parses.
QueryRun query(const std::string& arguments) {
  const testing::ToolRun run = testing::runTool("query " + arguments);
  QueryRun out{run.status, {}, {}};
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto json = parseJson(line);
    EXPECT_TRUE(json.has_value()) << line;
    if (json) out.lines.push_back(*json);
    out.raw.push_back(line);
  }
  return out;
}

// Shell words, each quoted.
std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& word : list) text += (text.empty() ? "" : " ") + quotedPath(word);
  return text;
}

// Oslo appears in two spellings of case, so a filter on it that ignores case finds rows 0, 2 and
// 4, counted from 0 below the header. Di has an empty price among the numbers.
constexpr const char* kCities =
    "name,city,price\n"
    "Ann,Oslo,10\n"
    "Bob,Bergen,25\n"
    "Cy,Oslo,7\n"
    "Di,Paris,\n"
    "Ed,oslo,40\n";

TEST(TsrtoolQuery, RowsThenTheSummaryOfAQuery) {
  TemporaryFolder folder;
  const auto file = folder / "cities.csv";
  writeFile(file, kCities);
  // The filter keeps Ann 10, Cy 7 and Ed 40; sorting by price downwards gives 40, 10, 7, and the
  // limit keeps Ed and Ann. "row" is the position in the source file, hence 4 and then 0.
  const QueryRun run = query(words({file.string(), "where city = 'oslo' sort by price desc limit 2 select name, price"}));
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], Json({{"row", 4}, {"cells", {"Ed", "40"}}}));
  EXPECT_EQ(run.lines[1], Json({{"row", 0}, {"cells", {"Ann", "10"}}}));
  const Json& summary = run.lines[2];
  EXPECT_EQ(summary["query"], "where city = 'oslo' sort by price desc limit 2 select name, price");
  EXPECT_EQ(summary["columns"], Json({"name", "price"}));
  EXPECT_EQ(summary["types"], Json({"text", "number"}));
  EXPECT_EQ(summary["rowCount"], 2);
  // Each operation is a string that itself holds JSON, so its key order and spacing are compared
  // too, character by character.
  EXPECT_EQ(summary["operations"],
            Json({R"({"op":"filter","match":"all","conditions":[{"column":"city","cmp":"=","value":"oslo"}]})",
                  R"({"op":"sort","keys":[{"column":"price","direction":"desc"}]})", R"({"op":"limit","count":2})",
                  R"({"op":"showColumns","columns":["name","price"]})"}));
  EXPECT_TRUE(summary["ms"].is_number());
  // Exactly the keys named, in order.
  std::vector<std::string> keys;
  // Lookups by key cannot show order or extra keys, so the summary is parsed again from its raw
  // text with the ordered parser.
  const OrderedJson ordered = parseOrderedJson(run.raw[2]).value_or(OrderedJson::object());
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "columns", "types", "rowCount", "operations", "ms"}));
}

TEST(TsrtoolQuery, PlainWordsReadAgainstTabZeroAndTabsRunFirst) {
  TemporaryFolder folder;
  const auto file = folder / "cities.csv";
  writeFile(file, kCities);
  QueryRun run = query(words({file.string(), "top 2 by price", "--no-rows"}));
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  // The summary shows the query that the plain words were turned into. With --no-rows it is the
  // only line, yet rowCount still counts the 2 result rows.
  EXPECT_EQ(run.lines[0]["query"], "sort by price desc limit 2");
  EXPECT_EQ(run.lines[0]["rowCount"], 2);

  // Tab 1 is the Oslo rows by price; tab 2 is read from it.
  run = query(words({file.string(), "from tab-2 select name", "--tab", "city = oslo", "--tab",
                     "from tab-1 sort by price"}));
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 4u);
  // Tab 1 holds Ann 10, Cy 7 and Ed 40. Tab 2 sorts them as numbers to 7, 10, 40, so Cy comes
  // first; sorted as text, "10" would come before "7".
  EXPECT_EQ(run.lines[0]["cells"], Json({"Cy"}));
  EXPECT_EQ(run.lines[1]["cells"], Json({"Ann"}));
  EXPECT_EQ(run.lines[2]["cells"], Json({"Ed"}));
  EXPECT_EQ(run.lines[3]["rowCount"], 3);
}

TEST(TsrtoolQuery, AFailurePointsIntoTheTextAndExitsOne) {
  TemporaryFolder folder;
  const auto file = folder / "cities.csv";
  writeFile(file, kCities);
  struct Case {
    // The file comes first and the main query second, which is why arguments[1] can label a failed
    // check.
    std::vector<std::string> arguments;
    const char* message;
    // Start and end offsets in the failing text, the end not included: in "where cty = 'x'" the
    // name cty takes up 6, 7 and 8, giving {6, 9}.
    std::vector<int> range;
  };
  // Where a --tab fails, the range counts within that tab's own text and not the main query:
  // "limit 0" gives {6, 7}, the place of the 0.
  const std::vector<Case> cases = {
      {{file.string(), "where cty = 'x'"}, "No column 'cty'. Did you mean city?", {6, 9}},
      {{file.string(), "sort by nope"}, "No column 'nope'. Did you mean name?", {8, 12}},
      {{file.string(), "prise > 5"}, "No column 'prise'. Did you mean price?", {0, 5}},
      {{file.string(), "from tab-3"}, "No tab 'tab-3'. Open tabs: tab-0 (cities.csv).", {5, 10}},
      {{file.string(), "select name", "--tab", "limit 0"}, "limit needs a whole number from 1.", {6, 7}},
      {{file.string(), "group by city"}, "TsR cannot read that yet. Try: sort by price desc", {0, 8}},
      {{file.string(), "select name", "--tab", "city = oslo", "--tab", "sort by nope"},
       "No column 'nope'. Did you mean name?", {8, 12}},
  };
  for (const Case& c : cases) {
    const QueryRun run = query(words(c.arguments));
    EXPECT_EQ(run.status, 1) << c.arguments[1];
    ASSERT_EQ(run.lines.size(), 1u) << c.arguments[1];
    Json expected{{"error", "query"}, {"message", c.message}, {"range", c.range}};
    // A failing --tab says which one failed, counted as the tabs are.
    const auto tabs = std::count(c.arguments.begin(), c.arguments.end(), "--tab");
    // In these cases the failing tab is the last one given, so the number of --tab options is also
    // its number: 1 for "limit 0" and 2 for the final case. Without a --tab the key must be
    // absent, because whole objects are compared.
    if (tabs > 0) expected["tab"] = tabs;
    EXPECT_EQ(run.lines[0], expected) << c.arguments[1];
  }
  // A file that cannot be read is the document's error.
  const QueryRun missing = query(words({(folder / "gone.csv").string(), "select *"}));
  EXPECT_EQ(missing.status, 1);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_TRUE(missing.lines[0]["error"].is_string());
  // Usage errors exit 2.
  EXPECT_EQ(query(words({file.string()})).status, 2);
  // --analyse takes a single text, so a second one is refused like a missing query.
  EXPECT_EQ(query(words({"--analyse", "a", "b"})).status, 2);
}

// The signals a tool catches, from /proc: whether `signal` is among them.
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // Signal n is bit n - 1 of a hexadecimal mask: SIGTERM is 15, so its bit is 0x4000. The substr
    // drops the seven characters of "SigCgt:", and stoull skips the white space that follows.
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  // Also reached when the status file cannot be opened, so a caller that polls must check
  // separately whether the process has ended.
  return false;
}

// Every way a query ends, an interrupt too, takes its temporary drafts
// folder with it; the interrupted tool still ends by its signal.
TEST(TsrtoolQuery, NoTemporaryDraftsFolderOutlivesTheTool) {
  TemporaryFolder folder;
  // The tool gets a temporary folder of its own, so anything found in it later was left by the
  // tool and not by another program.
  const auto temporary = folder / "tmp";
  std::filesystem::create_directory(temporary);
  const std::string file = (folder / "many.csv").string();
  std::string rows = "a,b\n";
  // Many rows keep the sort busy long enough for a signal to arrive during the work. The largest
  // product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) rows += std::to_string(i * 7919 % 100003) + ",x" + std::to_string(i % 97) + "\n";
  writeFile(file, rows);
  const std::string tmpdir = "TMPDIR=" + temporary.string();
  // Starts the tool without a shell, so the pid is the tool's own, as kill and /proc need. The
  // arguments are taken by value because argv points into their strings until posix_spawn returns.
  // The child's environment is TMPDIR alone; nothing is inherited.
  auto spawn = [&](std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(TSRTOOL_PATH)};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp{const_cast<char*>(tmpdir.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, TSRTOOL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  // Returns the raw wait status, which callers must decode, because an exit code and a death by
  // signal are told apart only by the W macros.
  auto wait = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  // The three ordinary endings come first: a query that works, a file that is not there and a
  // query that fails. One check of the folder then covers them all.
  EXPECT_EQ(WEXITSTATUS(wait(spawn({"query", file, "sort by b", "--no-rows"}))), 0);
  EXPECT_EQ(WEXITSTATUS(wait(spawn({"query", (folder / "gone.csv").string(), "select *"}))), 1);
  EXPECT_EQ(WEXITSTATUS(wait(spawn({"query", file, "sort by nope"}))), 1);
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = spawn({"query", file, "sort by b desc", "--no-rows"});
    int status = 0;
    // A signal sent before the handler is in place would end the tool by the default action and
    // test no cleanup. WNOHANG makes waitpid return 0 while the tool runs and its pid once it has
    // ended, so an early exit fails the test instead of looping forever.
    while (!catches(pid, signal)) {
      ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "the tool ended before it caught signal " << signal;
    }
    ::kill(pid, signal);
    status = wait(pid);
    // The tool must die of the signal itself; an ordinary exit with a code such as 128 + n would
    // not satisfy WIFSIGNALED.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << signal;
  }
}

TEST(TsrtoolQuery, TheAnalysisOfATextBeingTyped) {
  struct Case {
    const char* text;
    Json line;
  };
  // Each entry in names is the word as typed with its start and end, in text order: price is at 29
  // to 34 in the first case. Operations come in running order instead, the filter before the
  // columns. "from" holds a number for tab-2, a name for a quoted title, and null without a from
  // clause.
  const std::vector<Case> cases = {
      {"select Name from tab-2 where price > 5",
       Json({{"result", "parsed"},
             {"message", nullptr},
             {"range", nullptr},
             {"unfinished", nullptr},
             {"names", {{"Name", 7, 11}, {"price", 29, 34}}},
             {"from", {{"number", 2}}},
             {"operations",
              {R"({"op":"filter","match":"all","conditions":[{"column":"price","cmp":">","value":5}]})",
               R"({"op":"showColumns","columns":["Name"]})"}}})},
      {"from \"Totals\" sort by",
       Json({{"result", "invalid"},
             {"message", "Expected a column name after sort by."},
             {"range", {14, 21}},
             {"unfinished", {{"expected", "name"}, {"message", nullptr}}},
             {"names", Json::array()},
             {"from", {{"name", "Totals"}}},
             {"operations", Json::array()}})},
      {"where a >",
       Json({{"result", "invalid"},
             {"message", "Expected a value after >."},
             {"range", {8, 9}},
             {"unfinished", {{"expected", "value"}, {"message", nullptr}}},
             {"names", {{"a", 6, 7}}},
             {"from", nullptr},
             {"operations", Json::array()}})},
      {"group by a",
       Json({{"result", "not_yet"},
             {"message", "TsR cannot read that yet."},
             {"range", {0, 8}},
             {"unfinished", nullptr},
             {"names", Json::array()},
             {"from", nullptr},
             {"operations", Json::array()}})},
  };
  for (const Case& c : cases) {
    const QueryRun run = query(words({"--analyse", c.text}));
    // Text that is invalid or not supported is still a successful analysis, so the status is 0
    // here where running such a query gives 1.
    EXPECT_EQ(run.status, 0) << c.text;
    ASSERT_EQ(run.lines.size(), 1u) << c.text;
    EXPECT_EQ(run.lines[0], c.line) << c.text << "\n" << run.lines[0].dump();
  }
}

}  // namespace
}  // namespace tsr
