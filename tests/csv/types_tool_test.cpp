#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/json.h"
#include "tests/support/temp_folder.h"

namespace tsr {
namespace {

struct ToolRun {
  int status = -1;
  std::vector<Json> lines;
};

// Runs tsrtool with arguments that need no shell quoting.
ToolRun runTool(const std::string& arguments) {
  ToolRun run;
  const std::string command = std::string(TSRTOOL_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const auto line = parseJson(std::string_view(out).substr(at, end - at));
    if (line) run.lines.push_back(*line);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return run;
}

TEST(TypesToolTest, OneLinePerColumnWithTheOrderOfDateColumns) {
  test::TempFolder folder;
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
    for (const char* chunks : {"1", "3"}) {
      const ToolRun run =
          runTool("types " + file.string() + " --chunks " + chunks + " --locale " + locale);
      ASSERT_EQ(run.status, 0);
      ASSERT_EQ(run.lines.size(), std::size(columns)) << locale;
      for (size_t i = 0; i < run.lines.size(); ++i) {
        const Json& line = run.lines[i];
        const Want& want = columns[i];
        const char* order = std::string(locale) == "en_US" ? want.orderInUS : want.orderInGermany;
        Json expected = {{"column", i}, {"name", want.name}, {"type", want.type}};
        if (order) expected["order"] = order;
        EXPECT_EQ(line, expected) << locale;
      }
    }
  }
}

TEST(TypesToolTest, ErrorsAndUsage) {
  test::TempFolder folder;
  const ToolRun missing = runTool("types " + (folder.path() / "absent.csv").string());
  EXPECT_EQ(missing.status, 1);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_EQ(missing.lines[0]["error"], "io");

  const auto file = folder.write("a.csv", "a\n1\n");
  EXPECT_EQ(runTool("types " + file.string() + " --chunks 0").status, 2);
  EXPECT_EQ(runTool("types").status, 2);
}

}  // namespace
}  // namespace tsr
