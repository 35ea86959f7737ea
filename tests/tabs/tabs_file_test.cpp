/*
 * Checks the text form of the stored tab list and of the query history in both directions. Random
 * values are encoded and decoded again and must come back equal, while hand-written JSON goes
 * through a table of good and bad inputs. The table separates two outcomes: a key that is missing
 * or of the wrong type fails the whole decode with a reason, but an entry whose number is out of
 * range or repeated is dropped with a log line and the rest is kept. Log lines are shared state,
 * so the table clears them before each case.
 */
#include "core/tabs/tabs_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/log.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using testing::logMessages;

// Texts that stress the encoder: quotes, back slashes, control characters,
// slashes and characters beyond the Basic Multilingual Plane.
std::string randomText(std::mt19937& random) {
  // Whole pieces are joined, not single bytes, so a multi-byte character is never cut and the text
  // stays valid UTF-8. With a length of 0 the text is empty, which must also survive.
  static const std::array<std::string, 10> pieces = {
      "select", " ", "\"", "'", "\\", "/", "\n\t", "Ünïcödé", "\xF0\x9F\x98\x80", "\x01"};
  std::string text;
  const int length = std::uniform_int_distribution<int>(0, 6)(random);
  for (int i = 0; i < length; ++i) {
    text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
  }
  return text;
}

// Builds only what decode gives back unchanged. Numbers outside 1 to kHighestNumber would be
// dropped or moved into range, and the comparison would then fail.
TabsFile randomTabsFile(std::mt19937& random) {
  TabsFile file;
  file.nextNumber = std::uniform_int_distribution<int64_t>(1, TabsFile::kHighestNumber)(random);
  // May be negative or belong to no tab in the list; the decoder has to hand it back as it is.
  file.shown = std::uniform_int_distribution<int64_t>(-3, 60)(random);
  const int count = std::uniform_int_distribution<int>(0, 12)(random);
  std::vector<int64_t> numbers;
  while (static_cast<int>(numbers.size()) < count) {
    int64_t number = std::uniform_int_distribution<int64_t>(1, TabsFile::kHighestNumber)(random);
    // A repeated number is drawn again, because decode keeps just the first entry of a number. The
    // loop goes by the size reached, so count distinct numbers come out.
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
  }
  std::bernoulli_distribution half(0.5);
  for (int64_t number : numbers) {
    TabsFile::Entry entry;
    entry.number = number;
    if (half(random)) entry.name = randomText(random);
    entry.query = randomText(random);
    if (half(random)) entry.words = randomText(random);
    entry.source = std::uniform_int_distribution<int64_t>(0, 50)(random);
    entry.sourceJournalLength = std::uniform_int_distribution<int64_t>(0, INT64_MAX)(random);
    // Nearly all of these times have a fraction, so the encoded text must carry enough digits to
    // give the same value again.
    entry.ranAt = Date{std::uniform_real_distribution<double>(-1e9, 1e10)(random)};
    file.tabs.push_back(std::move(entry));
  }
  return file;
}

TEST(TabsFileTest, RandomListsAndHistoriesReadBackEqual) {
  // A fixed seed, so a failing round comes back on the next run with the same library.
  std::mt19937 random(52);
  for (int round = 0; round < 200; ++round) {
    const TabsFile file = randomTabsFile(random);
    std::string failure;
    std::optional<TabsFile> back = TabsFile::decode(file.encode(), failure);
    ASSERT_TRUE(back) << failure;
    EXPECT_EQ(*back, file);

    HistoryFile history;
    const int count = std::uniform_int_distribution<int>(0, 50)(random);
    for (int i = 0; i < count; ++i) history.queries.push_back(randomText(random));
    EXPECT_EQ(HistoryFile::decode(history.encode()), history);
  }
}

TEST(TabsFileTest, OptionalKeysAreLeftOutNotWrittenAsNull) {
  TabsFile file;
  TabsFile::Entry plain;
  plain.number = 2;
  plain.query = "select a";
  plain.ranAt = Date{100};
  file.tabs.push_back(plain);
  const std::string text = file.encode();
  EXPECT_EQ(text.find("name"), std::string::npos);
  EXPECT_EQ(text.find("words"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  // A whole time is still written with a fraction part: 100 becomes 100.0.
  EXPECT_NE(text.find("\"ranAt\":100.0"), std::string::npos) << text;
}

// One row of the table. When decodes is false, numbers and nextNumber are not looked at and
// failureOrLog is sought in the failure text. When it is true, an empty failureOrLog means that
// nothing may be logged.
struct DecodeCase {
  const char* label;
  std::string text;
  bool decodes;
  std::vector<int64_t> numbers;  // the entries kept, in order
  int64_t nextNumber;
  const char* failureOrLog;  // part of the failure, or of a log line
};

// The number is pasted in as raw JSON text, which allows 2.5 or a value beyond 64 bits. Extra keys
// must bring their own leading comma.
std::string entry(const std::string& number, const std::string& extra = "") {
  return "{\"number\":" + number + ",\"query\":\"q\",\"source\":0,\"sourceJournalLength\":3" +
         ",\"ranAt\":12.5" + extra + "}";
}

std::string file(const std::string& entries, const std::string& nextNumber = "5",
                 const std::string& version = "1") {
  return "{\"version\":" + version + ",\"nextNumber\":" + nextNumber +
         ",\"shown\":2,\"tabs\":[" + entries + "]}";
}

TEST(TabsFileTest, DecodeTable) {
  const std::string noRanAt =
      "{\"number\":2,\"query\":\"q\",\"source\":0,\"sourceJournalLength\":3}";
  // The limits are tried from both sides: 2147483647 is kept and 2147483648 is dropped.
  // 9223372036854775808 is one more than a signed 64-bit number holds and fails the decode, while
  // 4611686018427387904 still fits and is only lowered to kHighestNumber.
  const std::vector<DecodeCase> cases = {
      {"plain", file(entry("2") + "," + entry("4")), true, {2, 4}, 5, ""},
      {"version 2 is read, not checked", file(entry("2"), "5", "2"), true, {2}, 5, ""},
      {"unknown keys are ignored", file(entry("2", ",\"colour\":\"red\"")), true, {2}, 5, ""},
      {"null optionals are absent", file(entry("2", ",\"name\":null,\"words\":null")), true, {2},
       5, ""},
      {"an entry without ranAt", file(noRanAt), false, {}, 0, "\"ranAt\" is missing"},
      {"a fraction as number", file(entry("2.5")), false, {}, 0, "\"number\" is not a whole"},
      {"a whole number written as a fraction", file(entry("2.0")), false, {}, 0,
       "\"number\" is not a whole"},
      {"a fraction as nextNumber", file(entry("2"), "1.5"), false, {}, 0, "\"nextNumber\""},
      {"a number beyond 64 bits", file(entry("9223372036854775808")), false, {}, 0,
       "\"number\" is not a whole"},
      {"a name that is a number", file(entry("2", ",\"name\":7")), false, {}, 0,
       "\"name\" is not a string"},
      {"tabs not an array", "{\"version\":1,\"nextNumber\":1,\"shown\":0,\"tabs\":{}}", false, {},
       0, "\"tabs\" is not an array"},
      {"a bare value", "[1]", false, {}, 0, "not an object"},
      {"not JSON", "{\"version\":1,", false, {}, 0, "not JSON"},
      {"number 0 is dropped", file(entry("0") + "," + entry("3")), true, {3}, 5,
       "numbered 0 is dropped"},
      {"a negative number is dropped", file(entry("-4") + "," + entry("3")), true, {3}, 5,
       "numbered -4 is dropped"},
      {"2^31 is dropped", file(entry("2147483648") + "," + entry("2147483647")), true,
       {2147483647}, 5, "numbered 2147483648 is dropped"},
      {"a repeated number is dropped", file(entry("3") + "," + entry("3", ",\"name\":\"b\"")),
       true, {3}, 5, "an earlier entry has the number"},
      {"nextNumber 0 is raised to 1", file("", "0"), true, {}, 1, ""},
      {"a huge nextNumber is lowered", file("", "4611686018427387904"), true, {},
       TabsFile::kHighestNumber, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, lines logged by an earlier case would count towards the exact number of lines
    // checked below.
    Log::clear();
    std::string failure;
    std::optional<TabsFile> decoded = TabsFile::decode(c.text, failure);
    ASSERT_EQ(decoded.has_value(), c.decodes) << failure;
    const std::string expected = c.failureOrLog;
    if (!c.decodes) {
      EXPECT_NE(failure.find(expected), std::string::npos) << failure;
      // There is no decoded value to look at after an expected failure.
      continue;
    }
    std::vector<int64_t> numbers;
    for (const TabsFile::Entry& kept : decoded->tabs) numbers.push_back(kept.number);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(decoded->nextNumber, c.nextNumber);
    const std::vector<std::string> lines = logMessages();
    if (expected.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // One dropped entry gives exactly one line. Searching backwards from position 0 finds the
      // prefix only at the very start of the line.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("TabsModel: tabs.json entry ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    }
  }
}

TEST(TabsFileTest, TheFirstOfRepeatedEntriesIsKept) {
  std::string failure;
  auto decoded = TabsFile::decode(
      file(entry("3", ",\"name\":\"first\"") + "," + entry("3", ",\"name\":\"second\"")),
      failure);
  // Stops here when nothing was decoded, as the lines below read through the optional.
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->tabs.size(), 1u);
  EXPECT_EQ(decoded->tabs[0].name, "first");
}

TEST(HistoryFileTest, DecodeNeedsVersionAndStringQueries) {
  // Version 9 comes back as read, so the version must be there and whole but its value is not
  // checked. One query that is not a string fails the whole history instead of being skipped.
  EXPECT_EQ(HistoryFile::decode("{\"version\":9,\"queries\":[\"a\",\"b\"]}"),
            (HistoryFile{9, {"a", "b"}}));
  EXPECT_FALSE(HistoryFile::decode("{\"queries\":[\"a\"]}"));
  EXPECT_FALSE(HistoryFile::decode("{\"version\":1}"));
  EXPECT_FALSE(HistoryFile::decode("{\"version\":1.5,\"queries\":[]}"));
  EXPECT_FALSE(HistoryFile::decode("{\"version\":1,\"queries\":[\"a\",3]}"));
  EXPECT_FALSE(HistoryFile::decode("[\"a\"]"));
}

}  // namespace
}  // namespace tsr
