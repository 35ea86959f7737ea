/*
 * Runs the command line tool on small CSV files written to a temporary folder and checks its exit
 * status and the JSON lines it prints. Each test writes a file, builds a command with the quoted
 * path, runs it and compares the parsed output. The expected values pin down column types, date
 * order, shown header names and the split between run errors and usage errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

// The JSON lines a run printed.
std::vector<Json> linesOf(const testing::ToolRun& run) {
  std::vector<Json> lines;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    // A text that does not parse is dropped silently, so a caller notices it only by the count or
    // the content. For a last line without a newline, end is npos; npos - at is then at least the
    // rest of the text, and substr cuts it to what is there.
    if (auto line = parseJson(std::string_view(run.out).substr(at, end - at))) lines.push_back(*line);
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return lines;
}

TEST(TypesToolTest, OneLinePerColumnWithTheOrderOfDateColumns) {
  testing::TemporaryFolder folder;
  const auto file = folder.write("sales.csv",
                                 "id,when,price,paid,note,day,blank\n"
                                 "1,25/03/2024,$3,yes,late,05/03/2024,\n"
                                 "2,05/03/2024,4.5,no,early,06/04/2024,\n"
                                 "3,2024-01-31,12,YES,n/a,07/08/2024,\n");
  struct Want {
    const char* name;
    const char* type;
    const char* orderInUS;  // null: no order key
    const char* orderInGermany;
  };
  const Want columns[] = {
      {"id", "number", nullptr, nullptr},
      {"when", "date", "day_month", "day_month"},  // decided by 25/03/2024
      {"price", "number", nullptr, nullptr},
      {"paid", "boolean", nullptr, nullptr},
      {"note", "text", nullptr, nullptr},
      {"day", "date", "month_day", "day_month"},  // ambiguous: the locale decides
      {"blank", "empty", nullptr, nullptr},
  };
  for (const char* locale : {"en_US", "de_DE"}) {
    // The expected lines do not depend on the chunk count, so splitting the file must not change a
    // type or an order.
    for (const char* chunks : {"1", "3"}) {
      const testing::ToolRun run = testing::runTool("types " + testing::quotedPath(file) + " --chunks " +
                                              chunks + " --locale " + locale);
      ASSERT_EQ(run.status, 0);
      const std::vector<Json> lines = linesOf(run);
      ASSERT_EQ(lines.size(), std::size(columns)) << locale;
      for (size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
        const Want& want = columns[i];
        const char* order = std::string(locale) == "en_US" ? want.orderInUS : want.orderInGermany;
        // The whole object is compared, so a column with no expected order fails if the tool
        // prints an order key for it. Column numbers start at 0.
        Json expected = {{"column", i}, {"name", want.name}, {"type", want.type}};
        if (order) expected["order"] = order;
        EXPECT_EQ(line, expected) << locale;
      }
    }
  }
}

// A blank header (empty, or spaces and tabs) has one shown name in every
// command: the one a query's columns and the view use.
TEST(TypesToolTest, BlankHeadersShowAsEveryCommandShowsThem) {
  testing::TemporaryFolder folder;
  // The header has four fields and the data row five, so the fifth column has no header text at
  // all and is still named by its position, counted from 1.
  const std::string file = testing::quotedPath(folder.write("blank.csv", "id,,note,\" \t \"\n1,2,3,4,5\n"));
  const testing::ToolRun query = testing::runTool("query " + file + " 'select *' --no-rows");
  ASSERT_EQ(query.status, 0);
  const Json columns = linesOf(query).at(0)["columns"];
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[1], "Column 2");
  EXPECT_EQ(columns[4], "Column 5");

  const testing::ToolRun types = testing::runTool("types " + file);
  ASSERT_EQ(types.status, 0);
  Json names = Json::array();
  for (const Json& line : linesOf(types)) names.push_back(line["name"]);
  EXPECT_EQ(names, columns);

  const testing::ToolRun index = testing::runTool("index " + file);
  ASSERT_EQ(index.status, 0);
  EXPECT_EQ(linesOf(index).at(0)["columnNames"], columns);
}

TEST(TypesToolTest, ErrorsAndUsage) {
  testing::TemporaryFolder folder;
  const testing::ToolRun missing = testing::runTool("types " + testing::quotedPath(folder.path() / "absent.csv"));
  EXPECT_EQ(missing.status, 1);
  const std::vector<Json> lines = linesOf(missing);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "io");

  const auto file = folder.write("a.csv", "a\n1\n");
  // Status 2 marks a command that cannot be run as written: a chunk count of 0, an option without
  // its value, or no file. The absent file above gives status 1 with a JSON error line instead.
  EXPECT_EQ(testing::runTool("types " + testing::quotedPath(file) + " --chunks 0").status, 2);
  EXPECT_EQ(testing::runTool("types " + testing::quotedPath(file) + " --locale").status, 2);
  EXPECT_EQ(testing::runTool("types " + testing::quotedPath(file) + " --chunks").status, 2);
  EXPECT_EQ(testing::runTool("types").status, 2);
}

}  // namespace
}  // namespace tsr
