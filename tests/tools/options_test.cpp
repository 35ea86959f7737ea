// tsrtool's conventions: usage on request, declared options only, and exit
// codes that tell a refusal or a failure from a success.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::runTool;
using testing::TemporaryFolder;

constexpr std::array<const char*, 12> kCommands{
    "convert", "draft", "dump",  "edit",   "fingerprint", "index",
    "sign",    "sniff", "types", "update", "version",     "view",
};

TEST(TsrtoolOptions, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const testing::ToolRun all = runTool(help);
    EXPECT_EQ(all.status, 0) << help;
    for (const char* command : kCommands) {
      EXPECT_NE(all.out.find(std::string("tsrtool ") + command), std::string::npos) << command;
    }
    for (const char* command : kCommands) {
      const testing::ToolRun one = runTool(std::string(command) + " " + help);
      EXPECT_EQ(one.status, 0) << command;
      EXPECT_EQ(one.out.rfind(std::string("usage: tsrtool ") + command, 0), 0u) << one.out;
    }
  }
  // Help stands anywhere an option may, also after a group's verb.
  for (const char* arguments : {"draft append --help", "sign verify APP -h", "index f.csv --help",
                                "update check --help"}) {
    const testing::ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, 0) << arguments;
    EXPECT_EQ(run.out.rfind("usage: tsrtool ", 0), 0u) << arguments;
  }
}

// Usage errors go to standard error with exit 2, and nothing is done.
TEST(TsrtoolOptions, UndeclaredOrIncompleteOptionsAreUsageErrors) {
  TemporaryFolder folder;
  const std::string in = testing::quotedPath(folder.write("in.csv", "a,b\n1,2\n"));
  const std::string out = testing::quotedPath(folder / "out.csv");
  const std::array<std::string, 14> cases{
      "",
      "frobnicate",
      "index " + in + " --frobnicate",
      "index " + in + " -x",
      "index " + in + " --chunks",
      "index " + in + " --chunks 1 --chunks 2",
      "sniff " + in + " --chunks 2",
      "convert " + in + " " + out + " --replace",
      "convert " + in + " " + out + " --encoding utf8 --encoding utf8",
      "edit " + in + " --set",
      "draft list --all",
      "sign keygen " + testing::quotedPath(folder / "keys") + " --team T",
      "update check --manifest-url https://127.0.0.1:1/v.json --app x",
      "version --verbose",
  };
  for (const std::string& arguments : cases) {
    const testing::ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"in.csv"});
}

// --locale names a locale ICU has data for wherever a command takes one; any
// other text would quietly sort and format as the root locale does.
TEST(TsrtoolOptions, LocalesICUDoesNotKnowAreUsageErrors) {
  TemporaryFolder folder;
  const std::string in = testing::quotedPath(folder.write("in.csv", "a,b\n1,2\n"));
  const std::array<std::string, 3> commands{"types " + in, "view " + in + " --sort 0", "query " + in + " 'sort by a'"};
  for (const std::string& command : commands) {
    for (const char* unknown : {"xx", "foo_BAR", "en_XX", "en_US.UTF-8", "'not a locale'"}) {
      const testing::ToolRun run = runTool(command + " --locale " + unknown);
      EXPECT_EQ(run.status, 2) << command << " " << unknown;
      EXPECT_EQ(run.out, "") << command << " " << unknown;
    }
    for (const char* known : {"en_US", "de_DE", "ca_ES", "en_US_POSIX", "de-AT", "de_US"}) {
      EXPECT_EQ(runTool(command + " --locale " + known).status, 0) << command << " " << known;
    }
  }
}

// A value option takes the next argument whatever it holds, and "--" ends
// the options.
TEST(TsrtoolOptions, ValuesAreNeverTakenForOptions) {
  TemporaryFolder folder;
  const std::string in = testing::quotedPath(folder.write("in.csv", "a,b\n1,2\n"));
  const testing::ToolRun run = runTool("convert --set 0,0,--help --set 0,1,-h -- " + in + " " +
                                       testing::quotedPath(folder / "out.csv"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(testing::readFile(folder / "out.csv"), "a,b\n--help,-h\n");
  // After "--" an option is a positional argument like any other.
  EXPECT_EQ(runTool("fingerprint -- --help").out.find("usage"), std::string::npos);
  EXPECT_EQ(runTool("fingerprint -- --help").status, 1);
}

TEST(TsrtoolOptions, UpdateCheckTellsUsageAndFileErrorsFromTheNetwork) {
  TemporaryFolder folder;
  for (const char* url : {"notaurl", "http://127.0.0.1:1/v.json", "https://", "https:///v.json"}) {
    const testing::ToolRun run = runTool(std::string("update check --manifest-url ") + url);
    EXPECT_EQ(run.status, 2) << url;
    EXPECT_EQ(run.out, "") << url;
  }
  const testing::ToolRun missingCA =
      runTool("update check --manifest-url https://127.0.0.1:1/v.json --ca " +
              testing::quotedPath(folder / "missing.pem"));
  EXPECT_EQ(missingCA.status, 1);
  const Json error = parseJson(missingCA.out).value_or(Json());
  EXPECT_EQ(error["error"], "io") << missingCA.out;
  EXPECT_EQ(error["cause"], "open_ENOENT");

  // Nothing listens on port 1: the check fails, and says so in its exit code.
  const testing::ToolRun failed =
      runTool("update check --manifest-url https://127.0.0.1:1/v.json");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("\"outcome\":\"failed\""), std::string::npos) << failed.out;
}

}  // namespace
}  // namespace tsr
