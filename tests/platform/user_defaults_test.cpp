/*
 * Checks a typed key-value store in its memory form and in its file form, which keeps the values
 * as one JSON object. A change shows in memory at once and reaches the file as a whole snapshot,
 * so after a change the tests call flush or end the store's scope before they look at the file.
 * Injected faults then show that neither a failed read nor a failed write costs the last whole
 * file.
 */
#include "core/platform/user_defaults.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/foundation/json.h"
#include "core/foundation/thread_pool.h"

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
  // Nothing is converted: the text "7" is not an integer, though it would parse as one.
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
    // 99.25 is exact in binary floating point, so the comparison after reading back needs no
    // tolerance.
    d.set("update.started", Date{99.25});
    d.set("update.from", std::string("1.0"));
    d.set("flag", true);
    d.remove("flag");
  }
  // The first store is gone, so this one can know the values only from the file.
  FileUserDefaults again(path);
  EXPECT_EQ(again.integer("update.dismissedBuild"), 121);
  EXPECT_EQ(again.date("update.started"), Date{99.25});
  EXPECT_EQ(again.string("update.from"), "1.0");
  EXPECT_FALSE(again.object("flag").has_value());
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));  // no .tmp left

  tsr::testing::writeFile(path, "{not json");
  // The constructor does the setting aside: text that does not parse ends up under the .rejected
  // name with its bytes unchanged, and the settings start empty.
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
  // Each pair fails a different step of reading: opening the file, asking for its state, and
  // fetching its bytes.
  const std::array<std::pair<Call, int>, 3> failures = {
      std::pair{Call::open, EACCES}, std::pair{Call::fstat, EIO}, std::pair{Call::pread, EIO}};
  for (const auto& [call, error] : failures) {
    tsr::testing::writeFile(path, kept);
    // The optional lets the store be constructed while the fault is in force and outlive the
    // injector, so the checks below run with the real calls back.
    std::optional<FileUserDefaults> defaults;
    {
      tsr::testing::FaultInjector faults;
      faults.fail(call, error);
      defaults.emplace(path);
    }
    EXPECT_FALSE(defaults->object("update.from").has_value()) << tsr::testing::callName(call);
    EXPECT_EQ(tsr::testing::readFile(path), kept);
    // A .rejected file here would mean that a failed read had been taken for bad content.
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
  // The count shows that setting aside was tried once and met the fault; the folder listing shows
  // that the bad file kept its name.
  EXPECT_EQ(faults.count(tsr::testing::Call::rename), 1);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));
}

TEST(UserDefaultsTest, DoubleValueReadsAnIntegerToo) {
  MemoryUserDefaults d;
  d.set("d", 1.5);
  d.set("i", int64_t{7});
  d.set("s", std::string("1.5"));
  // Widening goes from integer to double and no further: 7 reads as 7.0, while the text "1.5"
  // gives no value.
  EXPECT_EQ(d.doubleValue("d"), 1.5);
  EXPECT_EQ(d.doubleValue("i"), 7.0);
  EXPECT_FALSE(d.doubleValue("s"));
  EXPECT_FALSE(d.doubleValue("missing"));
}

// The file holds the install id: only its owner reads it, whatever mode an
// older file had.
TEST(UserDefaultsTest, TheFileIsTheOwnersAlone) {
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  tsr::testing::writeFile(path, "{}");
  ::chmod(path.c_str(), 0644);
  FileUserDefaults d(path);
  d.set("telemetry.attrId", std::string("abc"));
  d.flush();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The mode must be 0600 after the write, not the 0644 given
  // to the older file above.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Sets from many threads at once: the file ends as the last snapshot, whole,
// and nothing is left beside it.
TEST(UserDefaultsTest, ConcurrentSettersLeaveTheLatestWholeSnapshot) {
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  // Each thread has a key of its own, so the end value of each key is certain, 59, however the
  // threads interleave.
  constexpr int kThreads = 8;
  constexpr int kSets = 60;
  {
    FileUserDefaults d(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&d, t] {
        for (int i = 0; i < kSets; ++i) d.set("k" + std::to_string(t), int64_t{i});
      });
    }
    for (auto& thread : threads) thread.join();
    // Set after the join and so the latest change: a file without it would hold an older snapshot.
    d.set("last", true);
  }
  auto json = parseJson(tsr::testing::readFile(path));
  ASSERT_TRUE(json && json->is_object());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*json)["k" + std::to_string(t)], kSets - 1);
  EXPECT_EQ((*json)["last"], true);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));
}

// Whatever step of a write fails, the file keeps the last snapshot that was
// written whole, no .tmp stays, and the next change writes everything.
TEST(UserDefaultsTest, AFailedWriteKeepsTheLastWholeFile) {
  using tsr::testing::Call;
  // The pairs follow a write through its steps, from opening the new file to renaming it into
  // place, so each stage gets its turn to fail.
  const std::array<std::pair<Call, int>, 5> failures = {
      std::pair{Call::open, EACCES}, std::pair{Call::write, ENOSPC}, std::pair{Call::fsync, EIO},
      std::pair{Call::close, EIO}, std::pair{Call::rename, EXDEV}};
  for (const auto& [call, error] : failures) {
    TemporaryFolder folder;
    const std::string path = (folder / "defaults.json").string();
    FileUserDefaults d(path);
    d.set("a", int64_t{1});
    // Gives a known whole file, holding just a, to compare with after the fault.
    d.flush();
    const std::string before = tsr::testing::readFile(path);
    {
      tsr::testing::FaultInjector faults;
      faults.fail(call, error);
      d.set("b", int64_t{2});
      // Must come before the injector's scope ends; otherwise the write could run with the real
      // calls back and succeed.
      d.flush();
    }
    EXPECT_EQ(tsr::testing::readFile(path), before) << tsr::testing::callName(call);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"})) << tsr::testing::callName(call);
    // Memory keeps the change that the file missed, so b goes out together with c in the next
    // write.
    EXPECT_EQ(d.integer("b"), 2);
    d.set("c", int64_t{3});
    d.flush();
    auto json = parseJson(tsr::testing::readFile(path));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["b"], 2) << tsr::testing::callName(call);
    EXPECT_EQ((*json)["c"], 3);
  }
}

TEST(UserDefaultsTest, BooleansStringArraysAndSeveralKeysAtOnce) {
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  {
    FileUserDefaults d(path);
    d.set("gone", std::string("x"));
    // One call sets several keys, and nullopt removes its key. The key "gone" was set just before,
    // so its absence shows a real removal.
    d.apply({{"on", DefaultsValue(true)},
             {"days", DefaultsValue(std::vector<std::string>{"2027-03-01", "2027-03-02"})},
             {"gone", std::nullopt},
             {"n", DefaultsValue(int64_t{1})}});
    EXPECT_EQ(d.boolean("on"), true);
    // A stored integer 1 does not read as true, nor does a boolean read as a list.
    EXPECT_FALSE(d.boolean("n"));
    EXPECT_FALSE(d.stringArray("on"));
    EXPECT_FALSE(d.object("gone"));
  }
  FileUserDefaults again(path);
  EXPECT_EQ(again.boolean("on"), true);
  EXPECT_EQ(again.stringArray("days"), (std::vector<std::string>{"2027-03-01", "2027-03-02"}));
  EXPECT_FALSE(again.object("gone"));

  tsr::testing::writeFile(path, R"({"days":["a",3,null,"b",["c"]],"empty":[]})");
  // Elements that are not strings are dropped one by one and do not spoil the array: of five, 3,
  // null and ["c"] go, while a and b keep their order. An empty array stays a present, empty list,
  // unlike a missing key.
  FileUserDefaults mixed(path);
  EXPECT_EQ(mixed.stringArray("days"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mixed.stringArray("empty"), std::vector<std::string>{});
}

TEST(UserDefaultsTest, AFailedWriteOfSeveralKeysKeepsTheLastWholeFile) {
  using tsr::testing::Call;
  TemporaryFolder folder;
  const std::string path = (folder / "defaults.json").string();
  FileUserDefaults d(path);
  d.apply({{"a", DefaultsValue(int64_t{1})}, {"b", DefaultsValue(int64_t{2})}});
  d.flush();
  const std::string before = tsr::testing::readFile(path);
  {
    tsr::testing::FaultInjector faults;
    faults.fail(Call::rename, EXDEV);
    // A removal and a change travel in one snapshot, so the failed rename must leave both a and b
    // in the file as they were.
    d.apply({{"a", std::nullopt}, {"b", DefaultsValue(int64_t{3})}});
    d.flush();
  }
  EXPECT_EQ(tsr::testing::readFile(path), before);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"defaults.json"}));
}

}  // namespace
}  // namespace tsr
