/*
 * Runs the command line tool on small files and checks its exit status and printed output. The
 * index command must print the same JSON whatever the chunk count, and dump must print each record
 * as a JSON array. Failures are told apart by status: 1 with an error object when the file cannot
 * be read, 2 for wrong arguments.
 */
#include <gtest/gtest.h>

#include "core/foundation/hex_digest.h"
#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::runTool;
using testing::ToolRun;

std::string quotedPath(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Hashes each start as eight bytes, lowest first, whatever the machine's own byte order; 20
// becomes 14 hex and seven zeros.
std::string digestOf(const std::vector<int64_t>& starts) {
  std::vector<uint8_t> bytes;
  for (int64_t v : starts) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
  }
  return hexDigest(Sha256::of(bytes));
}

// Five records on six lines: the fourth has a line break inside quotes, and the last has no ending
// and only two fields.
constexpr const char* kFile = "Report\nid,name,note\n1,Ann,\"a,b\"\n2,Bo,\"x\n\"\"y\"\"\"\n3,Cy";

TEST(IndexToolTest, PrintsTheIndexOfAFile) {
  testing::TemporaryFolder folder;
  const auto path = quotedPath(folder.write("t.csv", kFile));
  for (const std::string chunks : {"", " --chunks 1", " --chunks 7"}) {
    SCOPED_TRACE(chunks);
    ToolRun run = runTool("index " + path + chunks);
    ASSERT_EQ(run.status, 0) << run.out;
    auto json = parseOrderedJson(run.out);
    ASSERT_TRUE(json) << run.out;
    std::vector<std::string> keys;
    for (auto it = json->begin(); it != json->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"records", "lastTerminated", "widths", "columnCount",
                                              "columnNames", "isComplete", "startsSha256", "ms"}));
    EXPECT_EQ((*json)["records"], 5);
    EXPECT_EQ((*json)["lastTerminated"], false);
    EXPECT_EQ((*json)["widths"], OrderedJson::parse(R"({"delimiters":2,"last":3})"));
    EXPECT_EQ((*json)["columnCount"], 3);
    EXPECT_EQ((*json)["columnNames"], OrderedJson::parse(R"(["id","name","note"])"));
    EXPECT_EQ((*json)["isComplete"], true);
    // Six offsets describe five records, the last being the file size of 51 bytes. The fourth
    // record runs from 32 to 47 across its quoted line break.
    EXPECT_EQ((*json)["startsSha256"], digestOf({0, 7, 20, 32, 47, 51}));
    EXPECT_TRUE((*json)["ms"].is_number());
  }
}

TEST(IndexToolTest, DumpPrintsEveryRecordsFieldsInFileOrder) {
  testing::TemporaryFolder folder;
  ToolRun run = runTool("dump " + quotedPath(folder.write("t.csv", kFile)));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            "[\"Report\"]\n"
            "[\"id\",\"name\",\"note\"]\n"
            "[\"1\",\"Ann\",\"a,b\"]\n"
            "[\"2\",\"Bo\",\"x\\n\\\"y\\\"\"]\n"
            "[\"3\",\"Cy\"]\n");
}

TEST(IndexToolTest, FailuresAreErrorObjectsOrUsage) {
  testing::TemporaryFolder folder;
  for (const char* command : {"index", "dump"}) {
    ToolRun run = runTool(std::string(command) + " " + quotedPath(folder.path() / "missing.csv"));
    EXPECT_EQ(run.status, 1);
    auto json = parseJson(run.out);
    ASSERT_TRUE(json) << run.out;
    EXPECT_EQ((*json)["error"], "io");
    EXPECT_EQ((*json)["cause"], "posix_ENOENT");
    EXPECT_EQ(runTool(command).status, 2);
  }
  // The file exists, so only the chunk count can cause the failure.
  EXPECT_EQ(runTool("index " + quotedPath(folder.write("a.csv", "a\n")) + " --chunks many").status, 2);
}

}  // namespace
}  // namespace tsr
