// tsrtool convert end to end: open, index, edit through the overlay, save as.

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::TemporaryFolder;
using testing::readFile;
using testing::writeFile;

struct ToolResult {
  int status = -1;
  Json line;
};

// Output that does not parse as JSON becomes a null value, while the exit status is still passed
// on.
ToolResult convert(const std::string& arguments) {
  const testing::ToolRun run = testing::runTool("convert " + arguments);
  return {run.status, parseJson(run.out).value_or(Json())};
}

TEST(TsrtoolConvert, EditsInTheOrderGivenAndThePiecesWritten) {
  TemporaryFolder folder;
  writeFile(folder / "in.csv", "a,b\n1,2\n3,4\n5,6\n7,8\n");
  const std::string in = (folder / "in.csv").string(), out = (folder / "out.csv").string();

  // Rows and columns count from 0 and the header is not a row, so 1,1 is the 4. Everything after
  // the second comma is the value, which is why "x,y" arrives whole and is written quoted.
  ToolResult run = convert(in + " " + out + " --set 1,1,x,y --set 3,0,z");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(readFile(folder / "out.csv"), "a,b\n1,2\n3,\"x,y\"\n5,6\nz,8\n");
  // The two edited rows are written as new bytes; the header with row 0, and row 2, are the two
  // stretches taken from the original.
  EXPECT_EQ(run.line["pieces"], Json({{"original", 2}, {"bytes", 2}}));
  EXPECT_EQ(run.line["bytes"], readFile(folder / "out.csv").size());
  EXPECT_TRUE(run.line["ms"].is_number());

  // Each edit sees the rows left by the one before: the blank row goes in first, 7,8 moves from 4
  // to 0, and row 2 is by then 1,2.
  run = convert(in + " " + out + " --insert-rows 0,1 --move-rows 4,1,0 --delete-rows 2,1");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(readFile(folder / "out.csv"), "a,b\n7,8\n,\n3,4\n5,6\n");

  run = convert(in + " " + (folder / "out.tsv").string() + " --delimiter tab --encoding utf16BE");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(readFile(folder / "out.tsv").substr(0, 6), std::string("\xFE\xFF\0a\0\t", 6));
}

TEST(TsrtoolConvert, TextTheEncodingCannotHoldIsRefusedWithItsPosition) {
  TemporaryFolder folder;
  writeFile(folder / "in.csv", "a,b\n1,2\n");
  const ToolResult run = convert((folder / "in.csv").string() + " " + (folder / "out.csv").string() +
                                 " --encoding windows1252 --set 0,1,日本");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.line["error"], "not_encodable");
  EXPECT_EQ(run.line["row"], 0);
  EXPECT_EQ(run.line["column"], 1);
  // A refused conversion must leave no output file behind, not even a partial one.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"in.csv"});
}

}  // namespace
}  // namespace tsr
