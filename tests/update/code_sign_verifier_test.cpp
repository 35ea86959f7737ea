/*
 * Checks what the verifier answers for a bundle: no value when it passes, otherwise the refusal
 * that applies. The bundle tests work on app_, sign it with a fresh SigningKit and build the
 * verifier from that kit's team and keys, then vary one input at a time: the bundle, the path, the
 * keys or the team. The last test needs no bundle and covers which team texts are valid.
 */
#include "core/update/code_sign_verifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/signed_bundles.h"
#include "tests/support/signing_kit.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::BundleCase;
using testing::kBundleCases;
using testing::SigningKit;

// The signature fixture, for what the verifier makes of each bundle.
class VerifiedBundleTest : public testing::SignedBundleTest {};

TEST_F(VerifiedBundleTest, EachBundleIsRefusedForTheRequirementItFails) {
  const SigningKit kit;
  for (const BundleCase& c : kBundleCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so what one prepare step did cannot carry over into the next.
    fs::remove_all(app_);
    makeBundle(app_);
    c.prepare(app_, kit);
    // Stays empty for a status other than the two below, which means the bundle must be accepted.
    std::optional<BuildRefusal> expected;
    if (c.status == SignatureStatus::badSignature) expected = BuildRefusal::badSignature;
    if (c.status == SignatureStatus::notNotarized) expected = BuildRefusal::notNotarized;
    CodeSignVerifier verifier(Json{{CodeSignVerifier::teamKey, kit.team}}, kit.keys());
    EXPECT_EQ(verifier.verify(app_), expected);
  }
}

TEST_F(VerifiedBundleTest, TheBundleMustBeARealFolder) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  fs::create_symlink(app_, root_ / "Link.app");
  CodeSignVerifier verifier(std::optional<std::string>(kit.team), kit.keys());
  // The real folder passes first, so the refusals below come from the path and not from the
  // signature.
  EXPECT_EQ(verifier.verify(app_), std::nullopt);
  // The trailing slash matters: with it, the system follows the link even in calls that would
  // otherwise report the link itself.
  for (const fs::path& path : {root_ / "Link.app", fs::path((root_ / "Link.app").string() + "/"),
                               root_ / "Missing.app", app_ / "Contents/Info.json"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(verifier.verify(path), BuildRefusal::badSignature);
  }
}

TEST_F(VerifiedBundleTest, TheBuiltInKeysDoNotTrustAnotherAnchor) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  // No keys are passed, so the built-in ones apply and the kit's otherwise valid signature must
  // fail.
  CodeSignVerifier verifier(Json{{"TsrTeamID", kit.team}});
  EXPECT_EQ(verifier.keys(), CodeSignKeys::builtIn());
  EXPECT_EQ(verifier.verify(app_), BuildRefusal::badSignature);
}

TEST_F(VerifiedBundleTest, WithoutAValidTeamNothingIsAccepted) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  // The bundle is properly signed throughout; just the team is absent, of the wrong type, empty or
  // malformed.
  for (const Json& info : {Json::object(), Json{{"TsrTeamID", 1234}}, Json{{"TsrTeamID", ""}},
                           Json{{"TsrTeamID", "ZR71 NNB604"}}, Json::array()}) {
    SCOPED_TRACE(info.dump());
    CodeSignVerifier verifier(info, kit.keys());
    EXPECT_EQ(verifier.verify(app_), BuildRefusal::badSignature);
  }
}

TEST(CodeSignVerifier, TeamIsLettersAndNumbersOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"ZR71NNB604", true},
      {"abc", true},
      {"\u00C4\u00D6\u00DC12", true},      // letters beyond ASCII
      {"\u0661\u0662\u0663", true},        // Arabic-Indic digits
      {"\u2167", true},                    // a letter number (Roman numeral eight)
      {"", false},
      {"ZR71 NNB604", false},
      {"ZR71\"NNB604", false},
      {"ZR71]NNB604", false},
      {"ZR71-NNB604", false},
      {"ZR71_NNB604", false},
      {"ZR71\nNNB604", false},
      {std::string("ZR71\0NB604", 10), false},
      {"ZR71\xC3", false},                 // cut-off UTF-8
      {"e\u0301", false},                  // a combining mark is neither
  };
  for (const auto& [team, valid] : cases) {
    SCOPED_TRACE(team);
    EXPECT_EQ(CodeSignVerifier::isValidTeam(team), valid);
  }
  EXPECT_EQ(CodeSignVerifier(Json{{"TsrTeamID", "ZR71NNB604"}}).team(), "ZR71NNB604");
  EXPECT_EQ(CodeSignVerifier(Json{{"TsrTeamID", 5}}).team(), std::nullopt);
  EXPECT_EQ(CodeSignVerifier::teamKey, "TsrTeamID");
}

}  // namespace
}  // namespace tsr
