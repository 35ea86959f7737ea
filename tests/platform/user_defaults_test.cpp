#include "core/platform/user_defaults.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>

#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using tsr::testing::TemporaryFolder;

TEST(UserDefaultsTest, TypedReadsTreatOtherTypesAsAbsent) {
  MemoryUserDefaults d;
  d.set("n", int64_t{7});
  d.set("s", std::string("7"));
  d.set("t", Date{12.5});
  EXPECT_EQ(d.integer("n"), 7);
  EXPECT_FALSE(d.integer("s").has_value());
  EXPECT_EQ(d.string("s"), "7");
  EXPECT_FALSE(d.date("n").has_value());
  EXPECT_EQ(d.date("t"), Date{12.5});
  d.remove("n");
  EXPECT_FALSE(d.object("n").has_value());
}

TEST(UserDefaultsTest, FileKeepsValuesAcrossInstancesAndSetsAsideWhatDoesNotDecode) {
  TemporaryFolder folder;
  std::string path = (folder / "defaults.json").string();
  {
    FileUserDefaults d(path);
    d.set("update.dismissedBuild", int64_t{121});
    d.set("update.started", Date{99.25});
    d.set("update.from", std::string("1.0"));
    d.set("flag", true);
    d.remove("flag");
  }
  FileUserDefaults again(path);
  EXPECT_EQ(again.integer("update.dismissedBuild"), 121);
  EXPECT_EQ(again.date("update.started"), Date{99.25});
  EXPECT_EQ(again.string("update.from"), "1.0");
  EXPECT_FALSE(again.object("flag").has_value());
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));  // no .tmp left

  tsr::testing::writeFile(path, "{not json");
  FileUserDefaults broken(path);
  EXPECT_FALSE(broken.object("update.from").has_value());
  EXPECT_EQ(tsr::testing::readFile(path + ".rejected"), "{not json");
}

// A file that cannot be read is left alone: the settings start empty and
// nothing is set aside, so that a passing fault never costs the user them.
TEST(UserDefaultsTest, UnreadableFileStartsEmptyAndKeepsTheFile) {
  using tsr::testing::Call;
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  const std::string kept = "{\"update.from\":\"1.0\"}";
  const std::array<std::pair<Call, int>, 3> failures = {
      std::pair{Call::open, EACCES}, std::pair{Call::fstat, EIO}, std::pair{Call::pread, EIO}};
  for (const auto& [call, error] : failures) {
    tsr::testing::writeFile(path, kept);
    std::optional<FileUserDefaults> defaults;
    {
      tsr::testing::FaultInjector faults;
      faults.fail(call, error);
      defaults.emplace(path);
    }
    EXPECT_FALSE(defaults->object("update.from").has_value()) << tsr::testing::callName(call);
    EXPECT_EQ(tsr::testing::readFile(path), kept);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));
  }
}

TEST(UserDefaultsTest, AFileThatCannotBeSetAsideStillStartsEmpty) {
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  tsr::testing::writeFile(path, "{not json");
  tsr::testing::FaultInjector faults;
  faults.fail(tsr::testing::Call::rename, EACCES);
  FileUserDefaults broken(path);
  EXPECT_FALSE(broken.object("update.from").has_value());
  EXPECT_EQ(faults.count(tsr::testing::Call::rename), 1);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));
}

}  // namespace
}  // namespace tsr
