/*
 * Checks how build metadata from a bundle's JSON info dictionary becomes comparable values and
 * display texts. The tests build one object from JSON and one from explicit fields and compare
 * them, so equality carries most of the checks. BuildInfo keeps its texts as given and falls back
 * to defaults, while BuildStamp, fed from the same keys, drops empty texts and parses the time
 * strictly.
 */
#include "core/update/build_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tsr {
namespace {

namespace fs = std::filesystem;

// A complete dictionary, with every value a string. The tests spell out the expected texts again,
// so a change here has to be repeated there.
const Json kRelease = {{"CFBundleShortVersionString", "1.4"},
                       {"CFBundleVersion", "212"},
                       {"BuildCommit", "9f3c2ab"},
                       {"BuildTime", "2031-03-02T14:05Z"},
                       {"BuildChannel", "direct"}};

TEST(BuildInfo, ReadsEveryKeyOfTheInfoDictionary) {
  BuildInfo info(kRelease);
  EXPECT_EQ(info, BuildInfo("1.4", "212", "9f3c2ab", "2031-03-02T14:05Z", BuildChannel::direct));
  EXPECT_EQ(info.appVersion(), "1.4+212");
  EXPECT_EQ(info.stamp(), "1.4 (212) \u00B7 9f3c2ab \u00B7 2031-03-02T14:05Z");
}

TEST(BuildInfo, AnEmptyOrMistypedDictionaryFallsBackToTheDefaults) {
  // Every key is present with the wrong JSON type. The number 212 must not become "212": the build
  // is expected to be "0".
  const Json mistyped = {{"CFBundleShortVersionString", 1.4},
                         {"CFBundleVersion", 212},
                         {"BuildCommit", true},
                         {"BuildTime", Json::array()},
                         {"BuildChannel", 2}};
  // The last two are not objects at all, and the bare string "direct" must not be taken for a
  // channel.
  for (const Json& dictionary : {Json::object(), mistyped, Json::array(), Json("direct")}) {
    SCOPED_TRACE(dictionary.dump());
    BuildInfo info(dictionary);
    EXPECT_EQ(info, BuildInfo("0", "0", std::nullopt, std::nullopt, BuildChannel::appstore));
    EXPECT_EQ(info.stamp(), "0 (0) \u00B7 dev");
    EXPECT_EQ(info.appVersion(), "0+0");
  }
}

TEST(BuildInfo, ChannelIsDirectOrTestflightOnlyWhenWrittenExactly) {
  // Case and trailing spaces count, and an unknown text falls back to appstore.
  const std::pair<const char*, BuildChannel> cases[] = {
      {"direct", BuildChannel::direct},     {"testflight", BuildChannel::testflight},
      {"appstore", BuildChannel::appstore}, {"Direct", BuildChannel::appstore},
      {"beta", BuildChannel::appstore},     {"", BuildChannel::appstore},
      {"direct ", BuildChannel::appstore},
  };
  for (const auto& [raw, channel] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(BuildInfo(Json{{"BuildChannel", raw}}).channel, channel);
  }
  // buildChannel() folds a missing value into appstore, while buildChannelFromRawValue() reports
  // an unknown text as nullopt, so its caller can tell the two apart.
  EXPECT_EQ(buildChannel(std::nullopt), BuildChannel::appstore);
  EXPECT_EQ(buildChannelFromRawValue("Direct"), std::nullopt);
  EXPECT_EQ(buildChannelFromRawValue("testflight"), BuildChannel::testflight);
  EXPECT_EQ(rawValue(BuildChannel::appstore), "appstore");
}

TEST(BuildInfo, StampShowsTheTimeOnlyAfterACommit) {
  struct Case {
    std::optional<std::string> commit;
    std::optional<std::string> time;
    const char* stamp;
  };
  // A time without a commit is dropped in favour of "dev". The last row shows that the time is
  // printed as it stands, without parsing.
  const Case cases[] = {
      {"9f3c2ab", std::nullopt, "1.4 (212) \u00B7 9f3c2ab"},
      {"9f3c2ab", "", "1.4 (212) \u00B7 9f3c2ab"},
      {std::nullopt, "2031-03-02T14:05Z", "1.4 (212) \u00B7 dev"},
      {"", "2031-03-02T14:05Z", "1.4 (212) \u00B7 dev"},
      {"9f3c2ab", "not a time", "1.4 (212) \u00B7 9f3c2ab \u00B7 not a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    BuildInfo info("1.4", "212", c.commit, c.time, BuildChannel::direct);
    EXPECT_EQ(info.stamp(), c.stamp);
    // The stamp treats empty texts as absent; the fields keep them.
    EXPECT_EQ(info.commit, c.commit);
    EXPECT_EQ(info.time, c.time);
  }
}

TEST(BuildInfo, MainReadsTheBundlesInfoJsonOrNothing) {
  // mkdtemp() writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/tsr-build-info-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path app = root / "Tessarine.app";
  // The bundle does not exist yet: a file that cannot be found reads like an empty dictionary.
  EXPECT_EQ(BuildInfo::main(app), BuildInfo(Json::object()));
  fs::create_directories(app / "Contents");
  const std::pair<std::string, BuildInfo> cases[] = {
      {kRelease.dump(), BuildInfo(kRelease)},
      {"{\"CFBundleVersion\":", BuildInfo(Json::object())},
      {"[1,2]", BuildInfo(Json::object())},
      {"", BuildInfo(Json::object())},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // main() reads it.
    std::ofstream(app / "Contents" / "Info.json", std::ios::trunc) << text;
    EXPECT_EQ(BuildInfo::main(app), expected);
  }
  fs::remove_all(root);
}

TEST(BuildStamp, KeepsCommitAndTimeOnlyWhenNotEmpty) {
  // Empty texts become nullopt on construction, which is why this stamp equals the one built from
  // nullopt below.
  BuildStamp stamp("1.4", "", "");
  EXPECT_EQ(stamp.commit(), std::nullopt);
  EXPECT_EQ(stamp.time(), std::nullopt);
  EXPECT_EQ(stamp, BuildStamp("1.4", std::nullopt, std::nullopt));
  EXPECT_EQ(BuildStamp(kRelease), BuildStamp("1.4", "9f3c2ab", "2031-03-02T14:05Z"));
  EXPECT_EQ(BuildStamp(Json{{"CFBundleShortVersionString", 14}}).version(), "0");
}

TEST(BuildStamp, ParseTimeTakesOnlyTheShortUtcForm) {
  // The accepted form has 17 characters. "20310302T1405ZZZZ" has 17 too, so its length alone does
  // not rule it out. The edges tried are month 0 and 13, day 0 and 32, hour 24 and minute 60.
  const std::pair<const char*, std::optional<BuildTime>> cases[] = {
      {"2031-03-02T14:05Z", BuildTime{2031, 3, 2, 14, 5}},
      {"2031-02-31T23:59Z", BuildTime{2031, 2, 31, 23, 59}},  // no calendar check
      {"2031-12-01T00:00Z", BuildTime{2031, 12, 1, 0, 0}},
      {"2031-03-02T14:05:00Z", std::nullopt},  // 20 characters
      {"2031-03-02 14:05Z", std::nullopt},     // no T
      {"2031-13-02T14:05Z", std::nullopt},     // month 13
      {"2031-00-02T14:05Z", std::nullopt},
      {"2031-03-32T14:05Z", std::nullopt},
      {"2031-03-00T14:05Z", std::nullopt},
      {"2031-03-02T24:05Z", std::nullopt},
      {"2031-03-02T14:60Z", std::nullopt},
      {"2031-03-02T14:05+", std::nullopt},
      {"2031-03-02T14:0xZ", std::nullopt},
      {"20310302T1405ZZZZ", std::nullopt},     // two pieces only
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(BuildStamp::parseTime(text), expected);
  }
}

TEST(BuildStamp, RowsAndLabel) {
  struct Case {
    std::optional<std::string> commit;
    std::optional<std::string> time;
    std::vector<std::string> rows;
    const char* label;
  };
  // The first row is the date as two-digit year, month and day: 2031-03-02 gives "310302". A time
  // that does not parse loses both that row and the "built" part of the label. The label writes
  // the day without a leading zero but keeps it in the hour, as in "09:07".
  const Case cases[] = {
      {"9f3c2ab", "2031-03-02T14:05Z", {"310302", "1.4", "9f3c2ab"},
       "TsR 1.4, build 9f3c2ab, built 2 Mar 2031 at 14:05 UTC"},
      {std::nullopt, "2009-12-25T09:07Z", {"091225", "1.4"}, "TsR 1.4, built 25 Dec 2009 at 09:07 UTC"},
      {"9f3c2ab", std::nullopt, {"1.4", "9f3c2ab"}, "TsR 1.4, build 9f3c2ab"},
      {"9f3c2ab", "2031-03-02T14:05:00Z", {"1.4", "9f3c2ab"}, "TsR 1.4, build 9f3c2ab"},
      {std::nullopt, "2031-13-02T14:05Z", {"1.4"}, "TsR 1.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BuildStamp stamp("1.4", c.commit, c.time);
    EXPECT_EQ(stamp.rows(), c.rows);
    EXPECT_EQ(stamp.label(), c.label);
  }
}

}  // namespace
}  // namespace tsr
