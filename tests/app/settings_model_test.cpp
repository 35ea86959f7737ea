/*
 * Drives the settings model through a recorded host and checks the rows it offers and the effects
 * of its actions. An action goes from the model to a host callback and, for most kinds, to
 * telemetry, while theme changes are also stored. A helper window holds the store, the recorder
 * and the log of host calls, and a model is built from it for a chosen channel. Mail is the one
 * path with a result to watch, since a failed opening leaves a note that a later success clears.
 */
#include "core/app/settings_model.h"

#include <gtest/gtest.h>

#include <array>

#include "core/app/links.h"
#include "core/app/support_mail.h"
#include "core/foundation/recording_telemetry.h"

namespace tsr {
namespace {

using Event = RecordingTelemetry::Event;

// Holds what the model talks to and records it. The callbacks capture this object, so it must stay
// in place and outlive the model; the tests declare it first for that reason.
struct Window {
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::vector<std::string> host;  // every host call, in order
  // The answer of the open callback. Setting it to false plays a system that cannot open the
  // address.
  bool opens = true;
  int changes = 0;

  std::unique_ptr<SettingsModel> make(BuildChannel channel, std::string storeId = "4190357721",
                                      std::string supportId = "ab12cd34") {
    // The callbacks are matched by position. Three of them have the same shape, so swapping them
    // would compile and send an action to the wrong place; the distinct log texts expose that.
    SettingsHost h{
        [this](const std::string& url) {
          // Logged before the answer is given, so a refused opening appears in the log too.
          host.push_back("open " + url);
          return opens;
        },
        [this](const std::string& text) { host.push_back("copy " + text); },
        [this] { host.push_back("showDrafts"); },
        [this](ThemeMode mode) { host.push_back("apply " + std::string(rawValue(mode))); },
        [this] { host.push_back("showTestimonial"); },
        [this] { host.push_back("showFeatureVotes"); },
    };
    auto model = std::make_unique<SettingsModel>(
        defaults, telemetry, BuildInfo("2.4", "112", std::nullopt, std::nullopt, channel),
        OperatingSystemVersion{6, 1, 0}, supportId, storeId, h);
    // Attached after construction, so the counter covers later changes alone.
    model->onChange = [this] { ++changes; };
    return model;
  }
};

TEST(SettingsModelTest, TheStoredThemeIsReadStrictly) {
  // Matching is exact: "Dark" with a capital is as unknown as "blue", and both fall back to the
  // system theme.
  const std::array<std::pair<const char*, ThemeMode>, 4> cases{
      {{"dark", ThemeMode::dark}, {"light", ThemeMode::light}, {"Dark", ThemeMode::system}, {"blue", ThemeMode::system}}};
  for (const auto& [stored, theme] : cases) {
    Window w;
    // Stored before the model is built, since this test covers what construction reads.
    w.defaults->set(SettingsModel::themeKey, std::string(stored));
    auto model = w.make(BuildChannel::direct);
    EXPECT_EQ(model->theme(), theme) << stored;
    // Reading the stored theme neither applies nor reports it; that is left to an explicit change.
    EXPECT_TRUE(w.host.empty());
    EXPECT_TRUE(w.telemetry->events().empty());
  }
  Window none;
  // With no stored theme the result is the same as with an unknown one.
  EXPECT_EQ(none.make(BuildChannel::direct)->theme(), ThemeMode::system);
}

TEST(SettingsModelTest, SectionsPerChannel) {
  struct Case {
    BuildChannel channel;
    const char* storeId;
    // Whether the rating row is offered and its link works.
    bool rated;
  };
  // The rating row needs both a store channel and an id that yields a valid URL. A direct build
  // fails the first condition, and the empty id and "12/34" fail the second.
  const std::array<Case, 5> cases{{{BuildChannel::direct, "4190357721", false},
                                   {BuildChannel::appstore, "4190357721", true},
                                   {BuildChannel::testflight, "4190357721", true},
                                   {BuildChannel::testflight, "", false},
                                   {BuildChannel::appstore, "12/34", false}}};
  for (const Case& c : cases) {
    Window w;
    auto model = w.make(c.channel, c.storeId);
    auto sections = model->sections();
    // The section count and titles are the same on each channel; what varies is one row in the
    // help section.
    ASSERT_EQ(sections.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& s : sections) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Appearance", "Drafts", "Help", "Usage data", "Legal"}));
    EXPECT_EQ(sections[0].rows,
              (std::vector<SettingsRow>{{"System", SettingsAction::theme(ThemeMode::system)},
                                        {"Light", SettingsAction::theme(ThemeMode::light)},
                                        {"Dark", SettingsAction::theme(ThemeMode::dark)}}));
    EXPECT_EQ(sections[1], SettingsSection("Drafts", SettingsModel::draftsNote,
                                           {{"Show Drafts…", SettingsAction::link(SettingsLink::drafts)}}));
    std::vector<SettingsRow> help{{"Write a testimonial…", SettingsAction::testimonial()},
                                  {"Vote on what's next…", SettingsAction::featureVotes()},
                                  {"Send feedback", SettingsAction::feedback()},
                                  {"Email support", SettingsAction::support()}};
    // The rating row comes last, so the rows above it keep their positions with or without it.
    if (c.rated) help.emplace_back("Rate Tessarine", SettingsAction::link(SettingsLink::rate));
    EXPECT_EQ(sections[2].rows, help) << rawValue(c.channel) << " " << c.storeId;
    EXPECT_EQ(sections[3].note, std::string(SettingsModel::usageLine));
    EXPECT_EQ(sections[4].rows.size(), 2u);

    // Called directly, even where no row offers it. Without a usable link it must do nothing, and
    // an event without an opening would be a false report.
    model->openLink(SettingsLink::rate);
    if (c.rated) {
      EXPECT_EQ(w.host, (std::vector<std::string>{"open " + *Links::writeReview(c.storeId)}));
      EXPECT_EQ(w.telemetry->events(), (std::vector<Event>{{"link_opened", {{"link", "rate"}}}}));
    } else {
      EXPECT_TRUE(w.host.empty());
      EXPECT_TRUE(w.telemetry->events().empty());
    }
  }
}

// Covers the actions that need no mail. Opening a link and showing drafts both report
// "link_opened", the testimonial reports its own event with the place it came from, and the
// feature votes report nothing from here.
TEST(SettingsModelTest, EveryActionCallsTheHostAndReportsIt) {
  struct Case {
    SettingsAction action;
    std::vector<std::string> host;
    std::vector<Event> events;
  };
  const std::vector<Case> cases{
      {SettingsAction::theme(ThemeMode::dark), {"apply dark"}, {{"appearance_changed", {{"value", "dark"}}}}},
      {SettingsAction::link(SettingsLink::privacy), {"open " + Links::privacy()}, {{"link_opened", {{"link", "privacy"}}}}},
      {SettingsAction::link(SettingsLink::terms), {"open " + Links::terms()}, {{"link_opened", {{"link", "terms"}}}}},
      {SettingsAction::link(SettingsLink::support), {"open " + Links::support()}, {{"link_opened", {{"link", "support"}}}}},
      {SettingsAction::link(SettingsLink::maker), {"open " + Links::maker()}, {{"link_opened", {{"link", "maker"}}}}},
      {SettingsAction::link(SettingsLink::drafts), {"showDrafts"}, {{"link_opened", {{"link", "drafts"}}}}},
      {SettingsAction::testimonial(), {"showTestimonial"}, {{"review_open", {{"via", "settings"}}}}},
      {SettingsAction::featureVotes(), {"showFeatureVotes"}, {}},
  };
  for (const Case& c : cases) {
    // A new window for each case keeps the logs down to one action.
    Window w;
    auto model = w.make(BuildChannel::appstore);
    model->perform(c.action);
    EXPECT_EQ(w.host, c.host) << c.action.text();
    EXPECT_EQ(w.telemetry->events(), c.events) << c.action.text();
    // The text form of an action must lead back to the same action, including the value after the
    // colon.
    EXPECT_EQ(SettingsAction::fromText(c.action.text()), c.action);
  }
  // A theme without a value, a value on an action that takes none, and an unknown link name are
  // all refused.
  EXPECT_EQ(SettingsAction::fromText("theme"), std::nullopt);
  EXPECT_EQ(SettingsAction::fromText("feedback:x"), std::nullopt);
  EXPECT_EQ(SettingsAction::fromText("link:nowhere"), std::nullopt);
}

TEST(SettingsModelTest, SetThemeAlwaysStoresAppliesAndReports) {
  Window w;
  auto model = w.make(BuildChannel::direct);
  // The theme is already system here, yet the call is not skipped: it is applied and reported like
  // a real change, which gives two events and two changes in all.
  model->setTheme(ThemeMode::system);
  model->setTheme(ThemeMode::light);
  EXPECT_EQ(model->theme(), ThemeMode::light);
  EXPECT_EQ(w.defaults->string(SettingsModel::themeKey), "light");
  EXPECT_EQ(w.host, (std::vector<std::string>{"apply system", "apply light"}));
  EXPECT_EQ(w.telemetry->events().size(), 2u);
  EXPECT_EQ(w.changes, 2);
}

TEST(SettingsModelTest, MailsTheirNoteAndTheFooter) {
  Window w;
  auto model = w.make(BuildChannel::direct);
  // The mail cannot open, so the note offers the address for writing by hand.
  w.opens = false;
  model->sendFeedback(MailVia::menu);
  EXPECT_EQ(model->mailNote(), "Can't open Mail · write to " + Links::supportEmail());
  EXPECT_EQ(w.changes, 1);
  w.opens = true;
  model->perform(SettingsAction::support());
  // A successful opening clears the old note, and that counts as a second change.
  EXPECT_EQ(model->mailNote(), std::nullopt);
  EXPECT_EQ(w.changes, 2);
  EXPECT_EQ(w.host, (std::vector<std::string>{
                        "open " + SupportMail::feedback(model->stamp(), "Linux 6.1", std::string("ab12cd34")),
                        "open " + SupportMail::support(model->stamp(), "Linux 6.1", std::string("ab12cd34"))}));
  // The attempt is reported before its failure, so a refused mail leaves two events and a
  // successful one leaves a single event.
  EXPECT_EQ(w.telemetry->events(),
            (std::vector<Event>{{"feedback_opened", {{"via", "menu"}}},
                                {"mail_unavailable_shown", {}},
                                {"support_mail_opened", {{"via", "settings"}}}}));
  // The footer has four parts in fixed order. A direct build shows as "dev" in the stamp.
  EXPECT_EQ(model->footer(), (std::array<std::string, 4>{"Support ID ab12cd34", "Tessarine 2.4 (112) · dev",
                                                         "made by", MakerAddresses::build().webDomain}));

  Window bare;
  // Both ids are empty: the mail leaves out the id line, while the settings footer keeps its label
  // with nothing after it.
  auto noId = bare.make(BuildChannel::direct, "", "");
  noId->emailSupport(MailVia::testimonial);
  EXPECT_EQ(noId->footer()[0], "Support ID ");
  // The search uses the encoded form, because the log holds the finished mail URL.
  EXPECT_EQ(bare.host[0].find("Support%20ID"), std::string::npos);
  noId->copySupportId();
  noId->copySupportAddress();
  noId->opened(SettingsVia::titlebar);
  // The first entry is compared with itself, since the mail URL was checked above. The empty id is
  // still copied and reported.
  EXPECT_EQ(bare.host, (std::vector<std::string>{bare.host[0], "copy ", "copy " + Links::supportEmail()}));
  auto events = bare.telemetry->events();
  // Skips the event of the mail sent first, so the list starts with the copied id.
  EXPECT_EQ(std::vector<Event>(events.begin() + 1, events.end()),
            (std::vector<Event>{{"support_id_copied", {}}, {"support_address_copied", {}},
                                {"settings_opened", {{"via", "titlebar"}}}}));
}

}  // namespace
}  // namespace tsr
