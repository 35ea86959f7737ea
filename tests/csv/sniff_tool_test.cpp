/*
 * Runs the sniff command of the tool as a process and checks its exit status and the single JSON
 * line it prints. Temporary files supply a long UTF-16 input, a short UTF-8 one and paths that
 * cannot be read.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::runTool;
using testing::ToolRun;

// Keeps a path with spaces together as one argument; the path itself must not contain a single
// quote.
std::string quotedPath(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(SniffToolTest, PrintsTheDetectedDialect) {
  testing::TemporaryFolder folder;
  // Big-endian text has a zero byte before each ASCII character. The file is padded past 300,000
  // bytes so that it is reported as partial, and the padding literal needs its explicit length of
  // 26 because it contains zero bytes.
  std::string utf16 = "\xFE\xFF";
  for (char ch : std::string("Report\r\n\"a\"\t\"b\"\t\"c\"\r\n\"1\"\t\"2\"\t\"3\"\r\n")) {
    utf16 += '\0';
    utf16 += ch;
  }
  while (utf16.size() < 300000) utf16 += std::string("\0\"\0x\0\"\0\t\0\"\0y\0\"\0\t\0\"\0z\0\"\0\r\0\n", 26);
  ToolRun run = runTool("sniff " + quotedPath(folder.write("t.csv", utf16)));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            "{\"encoding\":\"utf16BE\",\"hasBOM\":true,\"delimiter\":\"\\t\",\"quote\":\"\\\"\","
            "\"lineEnding\":\"crlf\",\"hasHeader\":true,\"quoteAll\":true,\"titleLines\":1,"
            "\"contentStart\":0,\"partial\":true}\n");

  run = runTool("sniff " + quotedPath(folder.write("b.csv", "\xEF\xBB\xBFx|y\n1|2\n")));
  auto json = parseJson(run.out);
  ASSERT_TRUE(json) << run.out;
  EXPECT_EQ((*json)["delimiter"], "|");
  // The content starts after the three BOM bytes here, while the UTF-16 file above reports 0.
  EXPECT_EQ((*json)["contentStart"], 3);
  EXPECT_EQ((*json)["hasBOM"], true);
  EXPECT_EQ((*json)["partial"], false);
}

TEST(SniffToolTest, UnreadableFilePrintsTheErrorAndExits1) {
  testing::TemporaryFolder folder;
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {folder.path() / "missing.csv", "posix_ENOENT"},
      {folder.path(), "posix_EISDIR"},
  };
  for (const auto& [path, cause] : cases) {
    ToolRun run = runTool("sniff " + quotedPath(path));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "{\"error\":\"io\",\"message\":\"The file could not be read or written. "
                       "Try again.\",\"cause\":\"" + cause + "\"}\n");
  }
  // A missing argument exits with 2, apart from the 1 of a file that cannot be read.
  EXPECT_EQ(runTool("sniff").status, 2);
}

}  // namespace
}  // namespace tsr
