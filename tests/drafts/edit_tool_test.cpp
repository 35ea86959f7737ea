/*
 * Runs the tool's edit command on small CSV files and judges it by exit status, printed output and
 * the bytes left on disk. The fixture points XDG_DATA_HOME into a temporary folder before a test
 * and unsets it afterwards, so runs keep their support data apart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"
#include "support/writer_fixtures.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runTool;
using testing::TemporaryFolder;

class EditToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (temp / "support").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  TemporaryFolder temp;
};

TEST_F(EditToolTest, PrintsTheSummaryAndReplacesOnRequest) {
  const fs::path file = temp.write("t.csv", "a,b\n1,2\n3,4\n");
  const std::string quoted = "'" + file.string() + "'";
  auto first = runTool("edit " + quoted + " --set 0,1,X --insert-rows 2,1");
  ASSERT_EQ(first.status, 0) << first.out;
  // The summary is the first line of the output, so parsing stops at its line break.
  const Json line = *parseJson(first.out.substr(0, first.out.find('\n')));
  // Row 0 is the first line below the titles: --set 0,1,X turns 1,2 into 1,X.
  EXPECT_EQ(line["summary"]["rowsChanged"], 1);
  EXPECT_EQ(line["summary"]["rowsAdded"], 1);
  EXPECT_EQ(line["digest"].get<std::string>().size(), 64u);
  // Without --replace the edits show up in the summary alone.
  EXPECT_EQ(readFile(file), "a,b\n1,2\n3,4\n");

  auto second = runTool("edit " + quoted + " --set 0,1,X --replace");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("{\"replaced\":true}\n"), std::string::npos) << second.out;
  EXPECT_EQ(readFile(file), "a,b\n1,X\n3,4\n");

  auto missing = runTool("edit '" + (temp / "gone.csv").string() + "' --replace");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("\"error\""), std::string::npos);
  // Status 2 stands for a call without a file, status 1 for a file that cannot be edited.
  EXPECT_EQ(runTool("edit").status, 2);
}

// A value holding another delimiter the sniffer tries keeps a one-column
// file one column wide.
TEST_F(EditToolTest, AReplacedFileReadsBackWithItsOwnColumns) {
  for (const std::string value : {"a;b", "a|b", "a;b|c"}) {
    const fs::path file = temp.write("one.csv", "name\nalpha\nbeta\n");
    // The value needs the shell quotes, because a bare ; or | would end the command.
    auto run = runTool("edit '" + file.string() + "' --set '0,0," + value + "' --replace");
    ASSERT_EQ(run.status, 0) << run.out;
    const CSVTable back = testing::tableOfBytes(readFile(file));
    EXPECT_EQ(back.columnCount(), 1) << value;
    EXPECT_EQ(back.cell(0, 0), value);
    EXPECT_EQ(back.cell(1, 0), "beta");
  }
}

}  // namespace
}  // namespace tsr
