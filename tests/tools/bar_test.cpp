// tsrtool bar end to end: a file's tabs model checks a bar text at a cursor,
// after Command-K or a header's insert.

#include <gtest/gtest.h>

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

// Runs the bar command on a small sales.csv and reads back the exit status and the JSON it prints.
// bar() quotes the arguments, runs the tool and parses the output line by line, so a test writes
// the file first and then looks at single fields. Without a cursor argument the cursor stands at
// the end of the text, which decides whether a word counts as still being typed.
struct BarRun {
  int status = -1;
  std::vector<Json> lines;
};

BarRun bar(const TemporaryFolder& folder, const std::vector<std::string>& arguments) {
  std::string words = "bar " + quotedPath(folder / "sales.csv");
  // Quoting keeps an empty bar text as an argument of its own and holds a text with spaces
  // together.
  for (const std::string& argument : arguments) words += " " + quotedPath(argument);
  const testing::ToolRun run = testing::runTool(words);
  BarRun out{run.status, {}};
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto json = parseJson(line);
    EXPECT_TRUE(json.has_value()) << line;
    // A line that is not JSON fails the check above and is left out, so the later lines are still
    // looked at.
    if (json) out.lines.push_back(*json);
  }
  return out;
}

constexpr const char* kSales = "City,Amount,Unit price\nOslo,3,4\nRome,5,6\n";

TEST(BarToolTest, TheCheckOfATextAtACursor) {
  TemporaryFolder folder;
  folder.write("sales.csv", kSales);

  const BarRun typed = bar(folder, {"select Amout"});
  ASSERT_EQ(typed.status, 0);
  ASSERT_EQ(typed.lines.size(), 1u);
  const Json& line = typed.lines[0];
  // Pins the number of fields. The runs with --command-k expect ten, as the bar text, the cursor
  // and a status come on top.
  EXPECT_EQ(line.size(), 7u);
  EXPECT_EQ(line["runs"], false);
  EXPECT_TRUE(line["error"].is_null());
  EXPECT_TRUE(line["unfinished"].is_null());
  EXPECT_EQ(line["unmatched"], "Amout");
  EXPECT_EQ(line["hint"], "No column matches 'Amout'");
  EXPECT_EQ(line["barUnfinished"], false);
  EXPECT_EQ(line["placeholders"],
            Json::array({"select City, Amount sort by Amount desc", "where Amount > 0", "sort by Amount desc limit 10"}));

  // With the cursor back in "select" the last word counts as finished, and the hint turns into an
  // error. "select " takes 7 characters and Amout 5, hence the range from 7 up to but not
  // including 12.
  const Json earlier = bar(folder, {"select Amout", "--cursor", "3"}).lines.at(0);
  EXPECT_EQ(earlier["error"], (Json{{"message", "No column 'Amout'. Did you mean Amount?"}, {"range", {7, 12}}}));
  EXPECT_TRUE(earlier["unmatched"].is_null());

  EXPECT_EQ(bar(folder, {"where Amount"}).lines.at(0)["unfinished"], "comparison");
  const Json is = bar(folder, {"where Amount is"}).lines.at(0);
  // The unfinished part is a plain word where the kind says enough and an object where it carries
  // a message.
  EXPECT_EQ(is["unfinished"], (Json{{"other", "Expected empty or not empty after is."}}));
  EXPECT_EQ(is["barUnfinished"], true);
  EXPECT_EQ(bar(folder, {"top 2 by Amount"}).lines.at(0)["runs"], true);
}

TEST(BarToolTest, CommandKAndAHeadersInsertReportTheBar) {
  TemporaryFolder folder;
  folder.write("sales.csv", kSales);

  // Columns 0 to 2 exist, so -1 and 9 are passed over and the status speaks of 2. The given order
  // stays: column 2 comes before column 0.
  const BarRun prefilled = bar(folder, {"", "--command-k", "2,-1,0,9"});
  ASSERT_EQ(prefilled.status, 0);
  const Json& line = prefilled.lines.at(0);
  EXPECT_EQ(line.size(), 10u);
  EXPECT_EQ(line["barText"], "select \"Unit price\", City ");
  // The end of the text: 7 characters for "select ", 12 for the quoted name, 2 for the comma and
  // space, and 5 for "City ".
  EXPECT_EQ(line["cursor"], 26);
  EXPECT_EQ(line["status"], "Started the query from 2 selected columns");
  EXPECT_EQ(line["runs"], true);

  // Cursor 11 is just behind City. Inserting column 1 adds ", Amount", 8 characters, and leaves
  // the cursor behind them at 19.
  const Json inserted = bar(folder, {"select City where", "--cursor", "11", "--insert", "1"}).lines.at(0);
  EXPECT_EQ(inserted["barText"], "select City, Amount where");
  EXPECT_EQ(inserted["cursor"], 19);
  EXPECT_TRUE(inserted["status"].is_null());
  EXPECT_EQ(inserted["unfinished"], "name");

  // Past the visible columns: nothing changes.
  const Json outside = bar(folder, {"where", "--insert", "3"}).lines.at(0);
  EXPECT_EQ(outside["barText"], "where");
  EXPECT_EQ(outside["cursor"], 5);
}

TEST(BarToolTest, BadArgumentsAreUsageErrors) {
  TemporaryFolder folder;
  folder.write("sales.csv", kSales);
  EXPECT_EQ(bar(folder, {}).status, 2);
  EXPECT_EQ(bar(folder, {"x", "--cursor", "two"}).status, 2);
  EXPECT_EQ(bar(folder, {"x", "--command-k", "1,"}).status, 2);
  EXPECT_EQ(bar(folder, {"x", "--command-k", "1,a"}).status, 2);
  // Calls the tool directly because bar() always names sales.csv. A file that is not there gives
  // 1, apart from the 2 of a usage error.
  const testing::ToolRun missing = testing::runTool("bar " + quotedPath(folder / "none.csv") + " x");
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace tsr
