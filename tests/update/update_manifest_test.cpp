/*
 * Checks how the bytes of an update manifest become either a typed manifest or one failure cause.
 * Texts go through parse, which supplies the fixed host that download addresses must be on. Next
 * to the manifest or the failure, the result carries the build number when it could be read, so a
 * failed check can still say which build it saw. The address rule and the raw strings of the
 * failures are also tested on their own.
 */
#include "core/update/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace tsr {
namespace {

constexpr const char* kHost = "updates.example.test";

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The fields are joined in as they stand, so the caller supplies the commas between them and none
// at the end.
std::string body(const std::string& fields) {
  return "{" + fields + "}";
}

const std::string kGood =
    R"("version":"1.5","build":121,"url":"https://updates.example.test/d/T.dmg","sha256":"ab",)"
    R"("minimumSystemVersion":"15.0","published":"2031-01-01")";

UpdateManifestParser::Parsed parse(const std::string& text) {
  return UpdateManifestParser::parse(bytes(text), kHost);
}

TEST(UpdateManifestParserTest, ParsesTheSixFieldsAndIgnoresOthers) {
  // The unknown field holds an array, to show that extra content is passed over whatever its type.
  auto parsed = parse(body(kGood + R"(,"extra":[1,2])"));
  ASSERT_TRUE(std::holds_alternative<UpdateManifest>(parsed.result));
  EXPECT_EQ(std::get<UpdateManifest>(parsed.result),
            (UpdateManifest{"1.5", 121, "https://updates.example.test/d/T.dmg", "ab", "15.0",
                            "2031-01-01"}));
  EXPECT_EQ(parsed.build, 121);
  // A byte-order mark changes nothing.
  EXPECT_EQ(parse("\xEF\xBB\xBF" + body(kGood)), parsed);
}

TEST(UpdateManifestParserTest, FailuresAndTheBuildTheyReport) {
  struct Case {
    std::string text;
    UpdateCheckFailure failure;
    std::optional<int64_t> build;
  };
  // A wrong type is badJSON and leaves no build, even where the build itself was a good 7. An
  // absent or null field is missingField, and that comes before the address check: the null build
  // case also has the unusable address "u". 9223372036854775808 is one above the int64_t maximum
  // and must not wrap or round.
  const Case cases[] = {
      {"\xFF\xFE{}", UpdateCheckFailure::badJSON, std::nullopt},
      {"[1]", UpdateCheckFailure::badJSON, std::nullopt},
      {"{", UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":"42","version":"1")"), UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":4.5)"), UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":true)"), UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":9223372036854775808)"), UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":7,"version":2)"), UpdateCheckFailure::badJSON, std::nullopt},
      {body(R"("build":7,"version":"1","url":"https://updates.example.test/x","sha256":"a",)"
            R"("minimumSystemVersion":"1")"),
       UpdateCheckFailure::missingField, 7},
      {body(R"("build":null,"version":"1","url":"u","sha256":"a","minimumSystemVersion":"1","published":"p")"),
       UpdateCheckFailure::missingField, std::nullopt},
      {body(R"("build":7,"version":"1","url":"http://updates.example.test/x","sha256":"a",)"
            R"("minimumSystemVersion":"1","published":"p")"),
       UpdateCheckFailure::badURL, 7},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    // std::get throws on the wrong alternative, so the kind is asserted first.
    ASSERT_TRUE(std::holds_alternative<UpdateCheckFailure>(parsed.result)) << c.text;
    EXPECT_EQ(std::get<UpdateCheckFailure>(parsed.result), c.failure) << c.text;
    EXPECT_EQ(parsed.build, c.build) << c.text;
  }
}

TEST(UpdateManifestParserTest, DownloadURLCheck) {
  // The host has to match as a whole, so a longer name that merely begins with it is refused,
  // while a port is allowed. User information is refused even when the host is right; in the
  // evil.test@ case the part before the @ is only a user name.
  const std::pair<std::string, bool> cases[] = {
      {"https://updates.example.test/d/T.dmg", true},
      {"https://updates.example.test:8443/d/T.dmg", true},
      {"http://updates.example.test/d/T.dmg", false},
      {"HTTPS://updates.example.test/d/T.dmg", false},  // the scheme as written
      {"https://other.example.test/d/T.dmg", false},
      {"https://updates.example.test.evil.test/d.dmg", false},
      {"https://user@updates.example.test/d.dmg", false},
      {"https://user:pw@updates.example.test/d.dmg", false},
      {"https://evil.test@updates.example.test/d.dmg", false},
      {"https:///nohost", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [text, allowed] : cases) {
    EXPECT_EQ(UpdateManifestParser::allowedURL(text, kHost).has_value(), allowed) << text;
  }
}

TEST(UpdateCheckFailureTest, RawValuesRoundTrip) {
  // The list is written by hand, so a new failure value has to be added here to be covered.
  for (auto f : {UpdateCheckFailure::network, UpdateCheckFailure::httpStatus,
                 UpdateCheckFailure::badJSON, UpdateCheckFailure::missingField,
                 UpdateCheckFailure::badURL}) {
    EXPECT_EQ(updateCheckFailureFromRawValue(rawValue(f)), f);
  }
  EXPECT_EQ(rawValue(UpdateCheckFailure::httpStatus), "http_status");
  // The lookup is case-sensitive and gives nothing for an unknown string instead of falling back
  // to some default failure.
  EXPECT_FALSE(updateCheckFailureFromRawValue("Network").has_value());
}

}  // namespace
}  // namespace tsr
