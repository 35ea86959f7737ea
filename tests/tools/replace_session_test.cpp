#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/session_driver.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::readFileOrAbsent;
using testing::TemporaryFolder;
using testing::SessionDriver;

// Writes over the file's bytes without a new inode, and gives it a date.
void rewriteInPlace(const fs::path& path, const std::string& bytes, const timespec& modified) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modifiedTime(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// The sheet said the original changed; the other program then rewrote it in
// place, same size, date put back, right after the sheet's reply.
TEST(ReplaceSessionTest, ARewriteSinceTheSheetIsNotReplaced) {
  const std::string changed = "name,qty\nalpha,9\nbeta,2\ngamma,3\n";
  const std::string rewritten = "omega,7,8,9,10\nzz\nxxxx\nyyyyyyyy\n";
  ASSERT_EQ(rewritten.size(), changed.size());
  TemporaryFolder folder;
  const fs::path file = folder.write("stock.csv", "name,qty\nalpha,1\nbeta,2\ngamma,3\n");
  SessionDriver session(file, folder / "Drafts");
  ASSERT_EQ(session.ask({{"op", "open"}})["ok"], true);
  ASSERT_EQ(session.ask({{"op", "set"}, {"row", 1}, {"column", 1}, {"value", "20"}})["ok"], true);
  const timespec read = modifiedTime(file);
  rewriteInPlace(file, changed, timespec{read.tv_sec + 5, 0});
  const Json saved = session.ask({{"op", "save"}});
  ASSERT_EQ(saved["request"], "show_sheet");
  ASSERT_EQ(saved["sheet"]["originalChanged"], true);
  rewriteInPlace(file, rewritten, modifiedTime(file));

  const Json replaced = session.ask({{"op", "replace"}});
  EXPECT_EQ(replaced["ok"], false);
  EXPECT_EQ(replaced["request"], "failed");
  EXPECT_EQ(replaced["error"]["code"], "original_changed");
  EXPECT_EQ(readFileOrAbsent(file), rewritten);
  EXPECT_EQ(session.finish(), 0);
}

// Empty rows put above a table without a header look like title lines to a
// fresh sniff of the written file; the session still shows them as rows.
TEST(ReplaceSessionTest, AReplacedFileReadsBackInTheLayoutShown) {
  TemporaryFolder folder;
  const fs::path file = folder.write("numbers.csv", "1,2,3\n4,5,6\n7,8,9\n");
  SessionDriver session(file, folder / "Drafts");
  ASSERT_EQ(session.ask({{"op", "open"}})["ok"], true);
  ASSERT_EQ(session.ask({{"op", "insertRows"}, {"rows", {0, 1}}})["ok"], true);
  const Json cells = {{"op", "cells"}, {"rows", {0, 99}}, {"columns", {0, 9}}};
  const Json shown = session.ask(cells)["cells"];
  ASSERT_EQ(shown.size(), 5u);
  ASSERT_EQ(session.ask({{"op", "save"}})["request"], "show_sheet");
  ASSERT_EQ(session.ask({{"op", "replace"}})["request"], "replaced");
  EXPECT_EQ(readFileOrAbsent(file), ",,\n,,\n1,2,3\n4,5,6\n7,8,9\n");
  EXPECT_EQ(session.ask(cells)["cells"], shown);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tsr
