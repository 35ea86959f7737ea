/*
 * Checks which telemetry properties TelemetryGuard::scrub lets through and which it removes. Two
 * parameterized suites separate its two grounds for dropping an entry: the words in the key, tried
 * with several harmless values, and the look of a string value, tried under an allowed key. The
 * plain tests then cover mixed property sets, the splitting of keys into words, and calls from
 * several threads at once. Expected results are built from the input by leaving out the refused
 * entries, so a kept entry must come back unchanged.
 */
#include "core/foundation/telemetry_guard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>
#include <thread>

namespace tsr {
namespace {

// Test names from the case text: other characters become '_', the index keeps them apart.
std::string caseName(size_t index, std::string_view text) {
  // For example, index 2 with "a/b" gives "2_a_b", and an empty text at index 7 gives "7_".
  // GoogleTest accepts only letters, digits and underscores here and needs the names to be unique.
  std::string name = std::to_string(index) + "_";
  // Reading bytes as unsigned char matters, as std::isalnum is undefined for negative values. A
  // character of several UTF-8 bytes becomes several underscores.
  for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

struct KeyCase {
  const char* key;
  bool kept;
};

// GoogleTest would otherwise print the struct as raw bytes, pointer included. The case text is
// already in the test name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << (c.kept ? "kept" : "dropped"); }

class TelemetryGuardKeyTest : public ::testing::TestWithParam<KeyCase> {};

// A forbidden key goes whatever its value; an allowed one keeps any int or bool.
TEST_P(TelemetryGuardKeyTest, KeyDecidesForEveryValue) {
  const KeyCase& c = GetParam();
  // The string is one that is accepted as a value, so a dropped entry can only be due to its key.
  for (const TelemetryValue& value : {TelemetryValue(12), TelemetryValue(true), TelemetryValue("dialog")}) {
    TelemetryProperties properties{{c.key, value}};
    TelemetryProperties expected = c.kept ? properties : TelemetryProperties{};
    EXPECT_EQ(TelemetryGuard::scrub(properties), expected);
  }
}

// The near misses show that whole words count, not substrings: "latency" and "updated" stay
// although they contain "lat" and "date". "pathBucket" splits and is dropped, while "URLPath"
// stays the single word "urlpath" and is kept.
INSTANTIATE_TEST_SUITE_P(
    Keys, TelemetryGuardKeyTest,
    ::testing::Values(
        // one word, all words joined, two adjacent words joined
        KeyCase{"lat", false}, KeyCase{"Latitude", false}, KeyCase{"file_name", false},
        KeyCase{"fileName", false}, KeyCase{"homeCity", false}, KeyCase{"countryCode", false},
        KeyCase{"startDate", false}, KeyCase{"old_file_name", false},
        KeyCase{"zone-code", false}, KeyCase{"pathBucket", false}, KeyCase{"date_order", false},
        KeyCase{"sourceFileName", false}, KeyCase{"LNG", false}, KeyCase{"user.address", false},
        KeyCase{"place", false}, KeyCase{"new_zones_count", false},
        KeyCase{"latency", true}, KeyCase{"updated", true}, KeyCase{"count_bucket", true},
        KeyCase{"URLPath", true}, KeyCase{"via", true}, KeyCase{"context", true},
        KeyCase{"took_empty_window", true}, KeyCase{"code", true}, KeyCase{"cause", true},
        KeyCase{"remote_build", true}, KeyCase{"", true}, KeyCase{"file_name_x2", false},
        KeyCase{"filenames", true}, KeyCase{"mandate", true}),
    [](const auto& info) { return caseName(info.index, info.param.key); });

struct ValueCase {
  const char* value;
  bool kept;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << (c.kept ? "kept" : "dropped"); }

class TelemetryGuardValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TelemetryGuardValueTest, StringValueUnderAnAllowedKey) {
  const ValueCase& c = GetParam();
  // The second entry must survive in both outcomes, which shows that a refused value costs only
  // its own entry.
  TelemetryProperties properties{{"via", c.value}, {"rows", 12}};
  TelemetryProperties expected = c.kept ? properties : TelemetryProperties{{"rows", 12}};
  EXPECT_EQ(TelemetryGuard::scrub(properties), expected) << c.value;
}

// Several cases sit in pairs on either side of a limit: "a/b" stays but "a/b/c" goes, and
// "x.abcde" goes but "x.abcdef", with one letter more after the dot, stays. The escaped digits
// spell 2024-03-14 in another script, so matching ASCII digits alone would miss them.
INSTANTIATE_TEST_SUITE_P(
    Values, TelemetryGuardValueTest,
    ::testing::Values(
        ValueCase{"52.52, 13.40", false}, ValueCase{"52.52;13.40", false},
        ValueCase{"-33.8688 151.2093", false}, ValueCase{"2024-03-14", false},
        ValueCase{"14/3/2024", false}, ValueCase{"file:///tmp", false},
        ValueCase{"FILE:/x", false}, ValueCase{"~/Documents", false},
        ValueCase{"see /Users", false}, ValueCase{"a/b/c", false},
        ValueCase{"sales.csv", false}, ValueCase{"sales.csv.", false},
        ValueCase{"e.g. this", false},
        // Unicode digits, white space and quotation marks
        ValueCase{"\u0662\u0660\u0662\u0664-\u0660\u0663-\u0661\u0664", false},
        ValueCase{"see\u2003/Users", false}, ValueCase{"\u201C/Users", false},
        ValueCase{"\u2018~/x", false}, ValueCase{"(/tmp", false},
        ValueCase{"\"report.pdf\u201D", false}, ValueCase{"it\u2019s a.pdf\u2019", false},
        ValueCase{"x.abcde", false}, ValueCase{"x.abcdef", true},
        ValueCase{"1.5", true}, ValueCase{"3.14", true}, ValueCase{"a/b", true},
        ValueCase{"1k-10k", true}, ValueCase{"dialog", true}, ValueCase{"v1.2", true},
        ValueCase{"", true}, ValueCase{"open_EACCES", true}, ValueCase{"100MB-1GB", true}),
    [](const auto& info) { return caseName(info.index, info.param.value); });

// Value patterns apply to strings only, so the int 20240314 stays. The key "date" is refused even
// with a plain 1.
TEST(TelemetryGuardTest, KeepsIntsThatReadLikeDatesAndEntriesUnchanged) {
  TelemetryProperties properties{
      {"count", 20240314}, {"count_bucket", "1k-10k"}, {"via", "dialog"},
      {"rows", 12},        {"ok", true},              {"date", 1}};
  TelemetryProperties expected = properties;
  expected.erase("date");
  EXPECT_EQ(TelemetryGuard::scrub(properties), expected);
}

TEST(TelemetryGuardTest, KeyWords) {
  // A word ends at a separator or where an upper-case letter follows a lower-case one or a digit.
  // "zip2Code" therefore splits after the 2, while the capitals in "URLPath" do not. Runs of
  // separators give no empty words, and lower-casing covers letters outside ASCII.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"userEmail", {"user", "email"}},
      {"zip2Code", {"zip2", "code"}},
      {"URLPath", {"urlpath"}},
      {"file_name", {"file", "name"}},
      {"__a--b.c d", {"a", "b", "c", "d"}},
      {"", {}},
      {"ÄrgerÜber", {"ärger", "über"}},
      // A combining accent stays with its letter.
      {"e\u0301Date", {"e\u0301", "date"}},
  };
  for (const auto& [key, words] : cases) EXPECT_EQ(TelemetryGuard::keyWords(key), words) << key;
}

TEST(TelemetryGuardTest, ConcurrentFirstUseAgrees) {
  TelemetryProperties properties{{"via", "a/b/c"}, {"fileName", 1}, {"count_bucket", "1-9"}};
  TelemetryProperties expected{{"count_bucket", "1-9"}};
  std::vector<std::thread> threads;
  // Each thread adds to its own int, so the counters need no lock; they are read only after the
  // joins.
  std::vector<int> right(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Adds 1 for each correct result, so a thread that never sees a wrong one ends at 50.
      for (int i = 0; i < 50; ++i) right[t] += TelemetryGuard::scrub(properties) == expected;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, std::vector<int>(4, 50));
}

}  // namespace
}  // namespace tsr
