/*
 * Covers the path menu of a document's title: how a path is written with the home folder
 * shortened, and which levels lead from the file up to the root of its volume. The levels depend
 * on the system's mount table, so FakeMounts replaces the real calls through ScopedSystemCalls and
 * supplies a table and existing files of the test's choosing. The last test runs against the real
 * system instead.
 */
#include "core/document/title_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/mount_table.h"
#include "core/platform/system_calls.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

TEST(TitlePathTest, ViaRawValuesRoundTripAndNothingElseDecodes) {
  EXPECT_EQ(kAllTitlePathVias,
            (std::array<TitlePathVia, 2>{TitlePathVia::hover, TitlePathVia::click}));
  EXPECT_EQ(rawValue(TitlePathVia::hover), "hover");
  EXPECT_EQ(rawValue(TitlePathVia::click), "click");
  for (TitlePathVia via : kAllTitlePathVias)
    EXPECT_EQ(titlePathViaFromRawValue(rawValue(via)), via);
  // Decoding wants the exact raw value: a change of letter case, an added letter or space, and
  // empty text are all refused.
  for (std::string_view text : {"Hover", "CLICK", "clicked", " hover", ""}) {
    EXPECT_EQ(titlePathViaFromRawValue(text), std::nullopt) << text;
  }
}

TEST(TitlePathTest, ItemsAreEqualInCaseAndLevel) {
  EXPECT_EQ(TitlePathItem::reveal(2), TitlePathItem::reveal(2));
  EXPECT_NE(TitlePathItem::reveal(2), TitlePathItem::reveal(3));
  EXPECT_NE(TitlePathItem::reveal(0), TitlePathItem::copyPath());
  EXPECT_NE(TitlePathItem::copyPath(), TitlePathItem::saveAs());
  EXPECT_EQ(TitlePathItem::saveAs(), TitlePathItem::saveAs());
  EXPECT_EQ(TitlePathItem::reveal(4).kind(), TitlePathItem::Case::reveal);
  EXPECT_EQ(std::get<TitlePathItem::Reveal>(TitlePathItem::reveal(4).value).level, 4);
}

namespace fs = std::filesystem;

TEST(TitlePathTest, DisplayWritesTheHomeFolderAsATilde) {
  struct Case {
    const char* file;
    const char* home;
    const char* shown;
  };
  // Both paths are normalised before they are compared, so "/Users/ann/x/.." counts as the home
  // folder "/Users/ann". A home of "/" shortens nothing, although every absolute path starts with
  // it.
  constexpr std::array<Case, 8> cases{{
      {"/Users/ann/Documents/a.csv", "/Users/ann", "~/Documents/a.csv"},
      {"/Users/ann", "/Users/ann", "~"},
      {"/Users/ann/", "/Users/ann", "~"},
      {"/Users/anna/b.csv", "/Users/ann", "/Users/anna/b.csv"},  // not followed by a slash
      {"/Users/ann/../ann/c.csv", "/Users/ann", "~/c.csv"},
      {"/Users/ann/./d.csv", "/Users/ann/x/..", "~/d.csv"},
      {"/Users/ann/a.csv", "/", "/Users/ann/a.csv"},
      {"/Users/Ann/a.csv", "/Users/ann", "/Users/Ann/a.csv"},  // letter case counts
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(TitlePath::display(c.file, c.home), c.shown) << c.file << " at " << c.home;
  }
  // Characters past the home folder are kept whole.
  EXPECT_EQ(TitlePath::display("/home/zo\xC3\xAB/caf\xC3\xA9.csv", "/home/zo\xC3\xAB"),
            "~/caf\xC3\xA9.csv");
}

// A mount table of the test's own, and paths that stat as the test says.
class FakeMounts : public SystemCalls {
 public:
  FakeMounts(const fs::path& table, std::vector<std::string> present)
      : table_(table.string()), present_(std::move(present)) {}

  int open(const char* path, int flags, mode_t mode) override {
    // Only the mount table is redirected; other paths open as usual. An empty table_ makes this
    // open fail as if permission were denied.
    if (std::strcmp(path, "/proc/self/mountinfo") == 0) {
      if (table_.empty()) {
        errno = EACCES;
        return -1;
      }
      return SystemCalls::open(table_.c_str(), flags, mode);
    }
    return SystemCalls::open(path, flags, mode);
  }
  int stat(const char* path, struct stat* out) override {
    // Paths are matched as exact text. A listed one gets an all-zero stat record, and the others
    // seem not to exist.
    for (const std::string& p : present_) {
      if (p == path) {
        *out = {};
        return 0;
      }
    }
    errno = ENOENT;
    return -1;
  }

 private:
  std::string table_;
  std::vector<std::string> present_;
};

// Levels are compared as text, which is stricter than comparing paths: "/a//b" and "/a/b" are
// equal as paths but not as strings.
std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

TEST(TitlePathTest, LevelsEndAtTheVolumeRootOrAtTheTop) {
  testing::TemporaryFolder folder;
  // The fifth field of each line is the mount point, with a space written as the octal escape
  // \040. One mount lies inside another, which gives a file below it two candidates.
  const fs::path table = folder.write(
      "mountinfo",
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /Volumes/Stick rw - vfat /dev/sdb1 rw\n"
      "41 22 8:18 / /Volumes/Stick\\040Two rw - vfat /dev/sdb2 rw\n"
      "42 40 0:5 / /Volumes/Stick/inner rw - tmpfs none rw\n");
  struct Case {
    const char* file;
    bool readable;  // the file stats and the table reads
    std::vector<std::string> levels;
  };
  // The walk stops at the deepest mount point above the file, so inner/d.csv ends at inner and not
  // at Stick. Whole names have to match: Sticky is not on the Stick volume. If the file does not
  // stat, no volume is known and the walk goes on to "/".
  const std::vector<Case> cases{
      {"/Users/ann/Documents/a.csv", true,
       {"/Users/ann/Documents/a.csv", "/Users/ann/Documents", "/Users/ann", "/Users", "/"}},
      {"/Volumes/Stick/data/a.csv", true,
       {"/Volumes/Stick/data/a.csv", "/Volumes/Stick/data", "/Volumes/Stick"}},
      {"/Volumes/Stick Two/b.csv", true, {"/Volumes/Stick Two/b.csv", "/Volumes/Stick Two"}},
      {"/Volumes/Sticky/c.csv", true, {"/Volumes/Sticky/c.csv", "/Volumes/Sticky", "/Volumes", "/"}},
      {"/Volumes/Stick/inner/d.csv", true, {"/Volumes/Stick/inner/d.csv", "/Volumes/Stick/inner"}},
      {"/Volumes/Stick/data/../e.csv", true, {"/Volumes/Stick/e.csv", "/Volumes/Stick"}},
      {"/Volumes/Stick/data/a.csv", false,
       {"/Volumes/Stick/data/a.csv", "/Volumes/Stick/data", "/Volumes/Stick", "/Volumes", "/"}},
      {"/", true, {"/"}},
  };
  for (const Case& c : cases) {
    // FakeMounts compares text, so the file is listed under its normalised path, the one left
    // after "data/.." is folded away.
    const std::string standard = fs::path(c.file).lexically_normal().string();
    FakeMounts calls(table, c.readable ? std::vector<std::string>{standard} : std::vector<std::string>{});
    // Declared after calls, so the scope ends before the object it refers to is destroyed.
    ScopedSystemCalls scope(calls);
    EXPECT_EQ(strings(TitlePath::levels(c.file)), c.levels) << c.file;
  }
  // A table that cannot be read: the walk goes up to the top.
  FakeMounts unreadable(fs::path(), {"/Volumes/Stick/data/a.csv"});
  ScopedSystemCalls scope(unreadable);
  EXPECT_EQ(TitlePath::levels("/Volumes/Stick/data/a.csv").back(), "/");
  EXPECT_EQ(volumeRoot("/Volumes/Stick/data/a.csv"), std::nullopt);
}

TEST(TitlePathTest, TheRealVolumeOfAFileIsAMountPointAboveIt) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.write("a.csv", "x\n");
  // The temporary folder may be reached through a symbolic link, while mount points are given as
  // resolved paths, so the file's path is resolved first.
  const std::optional<std::string> root = volumeRoot(fs::canonical(file).string());
  ASSERT_TRUE(root.has_value());
  const std::vector<fs::path> levels = TitlePath::levels(fs::canonical(file));
  EXPECT_EQ(levels.back().string(), *root);
  EXPECT_EQ(volumeRoot((folder / "missing.csv").string()), std::nullopt);
}

}  // namespace
}  // namespace tsr
