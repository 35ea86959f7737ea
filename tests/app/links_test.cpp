/*
 * Checks the addresses the program opens and the mail drafts it composes, together with the
 * version texts of the about panel. Link and mail builders take a set of maker addresses as an
 * argument, so the tests pass one with fixed hosts and compare whole URLs. Mail text goes through
 * a footer, then a subject and body, then percent encoding, and each stage has its own checks. The
 * about panel is built from build information and shares its link with the link builders.
 */
#include "core/app/links.h"

#include <gtest/gtest.h>

#include <array>

#include "core/app/about_panel.h"
#include "core/app/support_mail.h"
#include "core/foundation/recording_telemetry.h"

namespace tsr {
namespace {

// Starts from the built addresses and replaces the fields used below, so the expected URLs hold
// whatever the build supplies.
MakerAddresses addresses() {
  MakerAddresses a = MakerAddresses::build();
  a.webDomain = "maker.example";
  a.storeHost = "store.example";
  a.supportEmail = "help@maker.example";
  return a;
}

TEST(LinksTest, PagesAndTheReviewPage) {
  const MakerAddresses a = addresses();
  EXPECT_EQ(Links::privacy(a), "https://maker.example/apps/tsr/privacy");
  EXPECT_EQ(Links::terms(a), "https://maker.example/apps/tsr/terms");
  EXPECT_EQ(Links::support(a), "https://maker.example/apps/tsr/");
  EXPECT_EQ(Links::maker(a), "https://maker.example");
  EXPECT_EQ(Links::appStoreId(), "4190357721");
  EXPECT_EQ(Links::writeReview(Links::appStoreId(), a),
            "https://store.example/app/id4190357721?action=write-review");
  // Anything but unreserved ASCII would change what the URL says.
  for (const char* id : {"", "12/34", "1?x=2", "1#", "a b", "\xC3\xA9", "1%20"}) {
    // A bad id gives no URL instead of an escaped one, and an empty id is refused as well.
    EXPECT_EQ(Links::writeReview(id, a), std::nullopt) << id;
  }
  EXPECT_EQ(AboutPanel::link(a), Links::maker(a));
  EXPECT_EQ(AboutPanel::linkTitle(a), "maker.example");
}

TEST(SupportMailTest, LinesAndBodies) {
  // A zero patch number is dropped but a zero minor number stays: 15, 0, 0 gives 15.0, while 6, 1,
  // 12 keeps all three parts.
  EXPECT_EQ(SupportMail::systemLine({15, 0, 0}), "Linux 15.0");
  EXPECT_EQ(SupportMail::systemLine({6, 1, 12}), "Linux 6.1.12");
  BuildInfo build("2.4", "112", std::string("9f3c2ab"), std::string("2031-03-02T14:05Z"),
                  BuildChannel::direct);
  EXPECT_EQ(SupportMail::stampLine(build), "Tessarine " + build.stamp());
  // Without an id the last line is left out whole, with no label and no trailing newline.
  EXPECT_EQ(SupportMail::footer("S", "Linux 6.1", std::nullopt), "---\nS\nLinux 6.1");
  EXPECT_EQ(SupportMail::footer("S", "Linux 6.1", std::string("ab12")),
            "---\nS\nLinux 6.1\nSupport ID: ab12");

  const MakerAddresses a = addresses();
  // The body opens with two encoded newlines, which leaves the writer room above the dashes.
  EXPECT_EQ(SupportMail::feedback("S", "L", std::nullopt, a),
            "mailto:help@maker.example?subject=Tessarine%20feedback&body=%0A%0A---%0AS%0AL");
  EXPECT_EQ(SupportMail::support("S", "L", std::string("id"), a),
            "mailto:help@maker.example?subject=Tessarine%20support&body=%5BDescribe%20the%20problem"
            "%20or%20the%20request%20here%5D%0A%0A---%0AS%0AL%0ASupport%20ID:%20id");
}

TEST(SupportMailTest, EncodingKeepsOnlyTheQueryCharactersThatEndNothing) {
  // Encoding works on UTF-8 bytes, so one accented letter becomes two escapes. The ampersand,
  // plus, equals and hash signs must be escaped, or they could split or cut the mail's subject and
  // body.
  const std::array<std::pair<const char*, const char*>, 8> cases{{
      {" ", "%20"},
      {"\n", "%0A"},
      {"&=+?#", "%26%3D%2B%3F%23"},
      {"aZ09-._~", "aZ09-._~"},
      {"!$'()*,;:@/", "!$'()*,;:@/"},
      {"%\"<>\\^`{|}[]", "%25%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xC2\xB7", "%C2%B7"},
  }};
  for (const auto& [text, encoded] : cases) EXPECT_EQ(SupportMail::encode(text), encoded) << text;
}

TEST(AboutPanelTest, VersionTextsAndTheEvent) {
  AboutPanel panel(BuildInfo("2.4", "112", std::nullopt, std::nullopt, BuildChannel::appstore));
  EXPECT_EQ(panel.versionLine(), "Version 2.4 (112)");
  EXPECT_EQ(panel.applicationVersion(), "2.4");
  EXPECT_EQ(panel.version(), "112");
  // The two panels differ in commit and channel yet compare equal, since neither shows in the
  // version texts.
  EXPECT_EQ(panel, AboutPanel(BuildInfo("2.4", "112", std::string("c"), std::nullopt, BuildChannel::direct)));
  EXPECT_EQ(std::string(AboutPanel::name), "Tessarine");
  RecordingTelemetry telemetry;
  AboutPanel::opened(telemetry);
  EXPECT_EQ(telemetry.events(), (std::vector<RecordingTelemetry::Event>{{"about_opened", {}}}));
}

}  // namespace
}  // namespace tsr
