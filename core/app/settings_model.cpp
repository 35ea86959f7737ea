/*
 * Builds the settings rows as data and carries out the action of a chosen one. perform() sends
 * each action to setTheme(), openLink(), a mail method or straight to a host closure. Both mail
 * methods end in openMail(), which keeps the note shown when no mail could be opened. The theme is
 * read from user defaults once, at construction, and written back by each setTheme(). Telemetry is
 * sent from the methods themselves, so a direct call is reported just like one through perform().
 */
#include "core/app/settings_model.h"

#include "core/app/links.h"
#include "core/app/support_mail.h"
#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

// These texts are saved in user defaults as well as reported. If one were renamed, a theme saved
// under the old text would be read as system.
constexpr RawValueTable<ThemeMode, 3> kThemeModes{
    {{ThemeMode::system, "system"}, {ThemeMode::light, "light"}, {ThemeMode::dark, "dark"}}};
constexpr RawValueTable<ThemeMode, 3> kThemeTitles{
    {{ThemeMode::system, "System"}, {ThemeMode::light, "Light"}, {ThemeMode::dark, "Dark"}}};
constexpr RawValueTable<SettingsVia, 3> kSettingsVias{
    {{SettingsVia::menu, "menu"}, {SettingsVia::key, "key"}, {SettingsVia::titlebar, "titlebar"}}};
constexpr RawValueTable<MailVia, 3> kMailVias{
    {{MailVia::menu, "menu"}, {MailVia::settings, "settings"}, {MailVia::testimonial, "testimonial"}}};
// Serves both as the "link" of "link_opened" and as the part after the colon in an action's text.
constexpr RawValueTable<SettingsLink, 6> kSettingsLinks{{{SettingsLink::privacy, "privacy"},
                                                         {SettingsLink::terms, "terms"},
                                                         {SettingsLink::support, "support"},
                                                         {SettingsLink::maker, "maker"},
                                                         {SettingsLink::rate, "rate"},
                                                         {SettingsLink::drafts, "drafts"}}};
// A name here must not contain a colon, because fromText() takes everything before the first colon
// as the kind.
constexpr RawValueTable<SettingsAction::Kind, 6> kActionKinds{
    {{SettingsAction::Kind::theme, "theme"},
     {SettingsAction::Kind::link, "link"},
     {SettingsAction::Kind::feedback, "feedback"},
     {SettingsAction::Kind::support, "support"},
     {SettingsAction::Kind::testimonial, "testimonial"},
     {SettingsAction::Kind::featureVotes, "featureVotes"}}};

}  // namespace

std::string_view rawValue(ThemeMode mode) { return rawValueIn(kThemeModes, mode); }
std::optional<ThemeMode> themeModeFromRawValue(std::string_view raw) { return valueIn(kThemeModes, raw); }
std::string_view title(ThemeMode mode) { return rawValueIn(kThemeTitles, mode); }
std::string_view rawValue(SettingsVia via) { return rawValueIn(kSettingsVias, via); }
std::string_view rawValue(MailVia via) { return rawValueIn(kMailVias, via); }
std::string_view rawValue(SettingsLink link) { return rawValueIn(kSettingsLinks, link); }
std::optional<SettingsLink> settingsLinkFromRawValue(std::string_view raw) {
  return valueIn(kSettingsLinks, raw);
}

std::string SettingsAction::text() const {
  std::string out(rawValueIn(kActionKinds, kind_));
  if (kind_ == Kind::theme) out += ":" + std::string(rawValue(theme_));
  if (kind_ == Kind::link) out += ":" + std::string(rawValue(link_));
  return out;
}

std::optional<SettingsAction> SettingsAction::fromText(std::string_view text) {
  const size_t colon = text.find(':');
  // Without a colon, find() gives npos and substr(0, npos) is the whole text, so "feedback" is
  // looked up as it stands.
  auto kind = valueIn(kActionKinds, text.substr(0, colon));
  if (!kind) return std::nullopt;
  const bool takesValue = *kind == Kind::theme || *kind == Kind::link;
  // A colon must be there exactly when the kind takes a value: "theme" and "feedback:" both give
  // none. "theme:" passes this test but fails below, since the empty value names no mode.
  // "theme:dark:x" fails there too, with the value "dark:x".
  if (takesValue != (colon != std::string_view::npos)) return std::nullopt;
  const std::string_view value = takesValue ? text.substr(colon + 1) : std::string_view();
  if (*kind == Kind::theme) {
    auto mode = themeModeFromRawValue(value);
    return mode ? std::optional(theme(*mode)) : std::nullopt;
  }
  if (*kind == Kind::link) {
    auto target = settingsLinkFromRawValue(value);
    return target ? std::optional(link(*target)) : std::nullopt;
  }
  return SettingsAction(*kind);
}

bool SettingsAction::operator==(const SettingsAction& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == Kind::theme) return theme_ == other.theme_;
  if (kind_ == Kind::link) return link_ == other.link_;
  return true;
}

SettingsModel::SettingsModel(std::shared_ptr<UserDefaults> defaults,
                             std::shared_ptr<Telemetry> telemetry, const BuildInfo& build,
                             const OperatingSystemVersion& system, std::string supportId,
                             std::string appStoreId, SettingsHost host,
                             const MakerAddresses& addresses)
    : defaults_(std::move(defaults)),
      telemetry_(std::move(telemetry)),
      stamp_(SupportMail::stampLine(build)),
      system_(SupportMail::systemLine(system)),
      supportId_(std::move(supportId)),
      appStoreId_(std::move(appStoreId)),
      host_(std::move(host)),
      channel_(build.channel),
      addresses_(addresses) {
  // With nothing stored, theme_ keeps its initial system. An unknown stored text also gives
  // system, and is left in user defaults until the next setTheme().
  if (auto stored = defaults_->string(themeKey)) {
    theme_ = themeModeFromRawValue(*stored).value_or(ThemeMode::system);
  }
}

std::string SettingsModel::mailUnavailableLine() const {
  return "Can't open Mail · write to " + Links::supportEmail(addresses_);
}

std::optional<std::string> SettingsModel::reviewURL() const {
  // This one test both removes the rating row from sections() and makes openLink(rate) do nothing,
  // so the two stay in step.
  if (channel_ == BuildChannel::direct) return std::nullopt;
  return Links::writeReview(appStoreId_, addresses_);
}

std::vector<SettingsSection> SettingsModel::sections() const {
  std::vector<SettingsRow> appearance;
  for (ThemeMode mode : allThemeModes) {
    appearance.emplace_back(std::string(title(mode)), SettingsAction::theme(mode));
  }
  std::vector<SettingsRow> help{{"Write a testimonial…", SettingsAction::testimonial()},
                                {"Vote on what's next…", SettingsAction::featureVotes()},
                                {"Send feedback", SettingsAction::feedback()},
                                {"Email support", SettingsAction::support()}};
  // A fifth row in Help, present only when there is a page to open. Code that finds rows by
  // position must allow for either length.
  if (reviewURL()) help.emplace_back("Rate Tessarine", SettingsAction::link(SettingsLink::rate));
  // The privacy link occurs under both "Usage data" and "Legal", so an action alone does not
  // identify a row.
  return {
      SettingsSection("Appearance", std::nullopt, std::move(appearance)),
      SettingsSection("Drafts", draftsNote, {{"Show Drafts…", SettingsAction::link(SettingsLink::drafts)}}),
      SettingsSection("Help", std::nullopt, std::move(help)),
      SettingsSection("Usage data", usageLine,
                      {{"What Tessarine sends", SettingsAction::link(SettingsLink::privacy)}}),
      SettingsSection("Legal", std::nullopt,
                      {{"Privacy policy", SettingsAction::link(SettingsLink::privacy)},
                       {"Terms of use", SettingsAction::link(SettingsLink::terms)}}),
  };
}

std::array<std::string, 4> SettingsModel::footer() const {
  // The last two strings belong together: "made by" and the web domain.
  return {"Support ID " + supportId_, stamp_, "made by", addresses_.webDomain};
}

void SettingsModel::opened(SettingsVia via) {
  telemetry_->track("settings_opened", {{"via", std::string(rawValue(via))}});
}

void SettingsModel::perform(const SettingsAction& action) {
  // The value getters are called only under their own kind; for other kinds they return a filler.
  // Mail started from a row is reported with "via" = "settings", while direct callers of the mail
  // methods pass their own. Feature votes send no event from here.
  switch (action.kind()) {
    case SettingsAction::Kind::theme: setTheme(action.themeMode()); break;
    case SettingsAction::Kind::link: openLink(action.settingsLink()); break;
    case SettingsAction::Kind::feedback: sendFeedback(MailVia::settings); break;
    case SettingsAction::Kind::support: emailSupport(MailVia::settings); break;
    case SettingsAction::Kind::testimonial:
      telemetry_->track("review_open", {{"via", "settings"}});
      host_.showTestimonial();
      break;
    case SettingsAction::Kind::featureVotes: host_.showFeatureVotes(); break;
  }
}

void SettingsModel::setTheme(ThemeMode mode) {
  // Set and saved before the closures run, so that apply and onChange already see the new mode in
  // theme(). Choosing the current mode again is not skipped: it is saved, applied and reported
  // once more.
  theme_ = mode;
  defaults_->set(themeKey, std::string(rawValue(mode)));
  host_.apply(mode);
  telemetry_->track("appearance_changed", {{"value", std::string(rawValue(mode))}});
  if (onChange) onChange();
}

void SettingsModel::openLink(SettingsLink link) {
  std::optional<std::string> url;
  switch (link) {
    case SettingsLink::privacy: url = Links::privacy(addresses_); break;
    case SettingsLink::terms: url = Links::terms(addresses_); break;
    case SettingsLink::support: url = Links::support(addresses_); break;
    case SettingsLink::maker: url = Links::maker(addresses_); break;
    case SettingsLink::rate: url = reviewURL(); break;
    // Drafts are a view of the host and not a page, so this case reports itself and returns before
    // the URL handling.
    case SettingsLink::drafts:
      host_.showDrafts();
      telemetry_->track("link_opened", {{"link", "drafts"}});
      return;
  }
  // Reached without a URL only for rate on the direct channel: nothing is opened and nothing
  // reported.
  if (!url) return;
  (void)host_.open(*url);  // a page that does not open is not reported
  telemetry_->track("link_opened", {{"link", std::string(rawValue(link))}});
}

std::optional<std::string> SettingsModel::mailSupportId() const {
  // An empty id is passed on as none, so SupportMail can tell that there is no id.
  return supportId_.empty() ? std::nullopt : std::optional(supportId_);
}

void SettingsModel::sendFeedback(MailVia via) {
  // Sent before the attempt, so it counts requests and not opened mails. If the host can't open
  // the mail, "mail_unavailable_shown" follows it.
  telemetry_->track("feedback_opened", {{"via", std::string(rawValue(via))}});
  openMail(SupportMail::feedback(stamp_, system_, mailSupportId(), addresses_));
}

void SettingsModel::emailSupport(MailVia via) {
  telemetry_->track("support_mail_opened", {{"via", std::string(rawValue(via))}});
  openMail(SupportMail::support(stamp_, system_, mailSupportId(), addresses_));
}

void SettingsModel::openMail(const std::string& url) {
  // Success clears a note left by an earlier failure. onChange is called either way, even when the
  // note stays the same.
  if (host_.open(url)) {
    mailNote_.reset();
  } else {
    mailNote_ = mailUnavailableLine();
    telemetry_->track("mail_unavailable_shown", {});
  }
  if (onChange) onChange();
}

void SettingsModel::copySupportId() {
  // The bare id, without the "Support ID " that the footer puts before it.
  host_.copy(supportId_);
  telemetry_->track("support_id_copied", {});
}

void SettingsModel::copySupportAddress() {
  // The same address that mailUnavailableLine() shows, so the user can write from elsewhere.
  host_.copy(Links::supportEmail(addresses_));
  telemetry_->track("support_address_copied", {});
}

}  // namespace tsr
