// tsrtool convert end to end: open, index, edit through the overlay, save as.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "core/foundation/app_error.h"
#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using testing::TemporaryFolder;
using testing::readFile;
using testing::writeFile;

// Runs the convert command on small CSV files and checks its exit status, the JSON it prints and
// the exact bytes of the output. convert() passes its arguments on as one string and parses what
// comes back. The tests tell three endings apart: 0 for a written file, 1 for an edit or text that
// is refused, and 2 for a usage error. After either failure the folder must hold nothing but the
// input.
struct ToolResult {
  int status = -1;
  Json line;
};

// The caller quotes what needs quoting. Output that is not JSON becomes a null value, so a test
// sees it as missing fields.
ToolResult convert(const std::string& arguments) {
  const testing::ToolRun run = testing::runTool("convert " + arguments);
  return {run.status, parseJson(run.out).value_or(Json())};
}

TEST(TsrtoolConvert, EditsInTheOrderGivenAndThePiecesWritten) {
  TemporaryFolder folder;
  writeFile(folder / "in.csv", "a,b\n1,2\n3,4\n5,6\n7,8\n");
  const std::string in = (folder / "in.csv").string(), out = (folder / "out.csv").string();

  // Rows count from 0 below the header. Only the first two commas separate, so the value of the
  // first edit is "x,y", which is then written in quotes.
  ToolResult run = convert(in + " " + out + " --set 1,1,x,y --set 3,0,z");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(readFile(folder / "out.csv"), "a,b\n1,2\n3,\"x,y\"\n5,6\nz,8\n");
  // Two stretches are taken from the original, the header with row 0 and then row 2; two are new
  // bytes, the edited rows 1 and 3.
  EXPECT_EQ(run.line["pieces"], Json({{"original", 2}, {"bytes", 2}}));
  EXPECT_EQ(run.line["bytes"], readFile(folder / "out.csv").size());
  EXPECT_TRUE(run.line["ms"].is_number());

  // Later edits see the rows as the earlier ones left them. The insert puts a blank row first, the
  // move brings 7,8 from index 4 to the front, and index 2 is then 1,2, which is deleted.
  run = convert(in + " " + out + " --insert-rows 0,1 --move-rows 4,1,0 --delete-rows 2,1");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(readFile(folder / "out.csv"), "a,b\n7,8\n,\n3,4\n5,6\n");

  run = convert(in + " " + (folder / "out.tsv").string() + " --delimiter tab --encoding utf16BE");
  ASSERT_EQ(run.status, 0);
  // The length is given because the text holds zero bytes. It is the byte order mark, then "a" and
  // a tab as two bytes each, high byte first.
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
  // The refusal leaves no output behind, not even a part of one.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"in.csv"});
}

// Only what the sniffer reads back is written; anything else is a usage
// error that writes nothing.
TEST(TsrtoolConvert, OnlyDelimitersThatReadBackAreAccepted) {
  TemporaryFolder folder;
  // The value holds every delimiter, so it is quoted whichever is chosen.
  writeFile(folder / "in.csv", "a,b\n1,\"x;y|z\t,w\"\n");
  const std::string in = testing::quotedPath(folder / "in.csv");
  const std::string out = testing::quotedPath(folder / "out.csv");
  // A tab may be given as the word, as a backslash with a t, or as the character itself.
  const std::array<std::pair<const char*, char>, 6> accepted{{
      {",", ','}, {";", ';'}, {"|", '|'}, {"tab", '\t'}, {"\\t", '\t'}, {"\t", '\t'},
  }};
  for (const auto& [option, byte] : accepted) {
    ASSERT_EQ(convert(in + " " + out + " --delimiter " + testing::quotedPath(option)).status, 0)
        << option;
    const std::string d(1, byte);
    EXPECT_EQ(readFile(folder / "out.csv"), "a" + d + "b\n1" + d + "\"x;y|z\t,w\"\n") << option;
    // Reads the written file back with the sniff command, which must find the same delimiter
    // although the quoted value holds the others too.
    const testing::ToolRun sniffed = testing::runTool("sniff " + out);
    EXPECT_EQ(parseJson(sniffed.out).value_or(Json())["delimiter"], d) << option;
  }
  // The file of the last accepted run has to go, or the checks below could not tell that nothing
  // was written.
  std::filesystem::remove(folder / "out.csv");
  // The word "tab" is known but "comma" is not, and a single character of two bytes is refused
  // like a longer text.
  for (const char* option : {"\"", "\r", "\n", "x", " ", "::", "", "\xC3\xA9", "comma"}) {
    EXPECT_EQ(convert(in + " " + out + " --delimiter " + testing::quotedPath(option)).status, 2)
        << option;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.csv"}) << option;
  }
}

// Each refused edit says what is wrong with it, and nothing is written.
TEST(TsrtoolConvert, RefusedEditsNameWhatIsWrong) {
  TemporaryFolder folder;
  writeFile(folder / "in.csv", "a,b\n1,2\n3,4\n");
  const std::string in = testing::quotedPath(folder / "in.csv");
  const std::string out = testing::quotedPath(folder / "out.csv");
  using R = AppError::Refusal;
  // The table has rows 0 and 1, so row 2 lies outside. Moving one row from 0 to the place before
  // row 1 would leave it where it is. The last three give a count of 0.
  const std::array<std::pair<std::string, R>, 6> cases{{
      {"--set 0,0," + testing::quotedPath("bad \xFF"), R::notText},
      {"--set 2,0,x", R::outsideTable},
      {"--move-rows 0,1,1", R::ontoItself},
      {"--move-rows 0,0,2", R::noCount},
      {"--insert-rows 0,0", R::noCount},
      {"--delete-rows 0,0", R::noCount},
  }};
  for (const auto& [edit, why] : cases) {
    const ToolResult run = convert(in + " " + out + " " + edit);
    EXPECT_EQ(run.status, 1) << edit;
    EXPECT_EQ(run.line["error"], "out_of_range") << edit;
    // The error code is the same for all six, so it is the message that tells the reasons apart.
    EXPECT_EQ(run.line["message"], AppError::outOfRange(why).userMessage()) << edit;
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"in.csv"});
}

}  // namespace
}  // namespace tsr
