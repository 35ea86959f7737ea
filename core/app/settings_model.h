/*
 * Describes the window as plain values and puts the behaviour into one model. sections() hands out
 * rows that each carry a SettingsAction, and giving that action to perform() carries it out. The
 * model holds the theme and the mail note; onChange passes no data, so a listener reads the model
 * again.
 */
#pragma once

// The settings window: its sections of rows and footer, the appearance
// kept in user defaults, and each row's action. Everything that touches
// the host's interface goes through its closures. Main actor only.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/telemetry.h"
#include "core/platform/device_facts.h"
#include "core/platform/user_defaults.h"
#include "core/update/build_info.h"
#include "core/update/maker_addresses.h"

namespace tsr {

enum class ThemeMode { system, light, dark };
// "system", "light", "dark".
std::string_view rawValue(ThemeMode mode);
// None for any other text; the model's constructor then falls back to system.
std::optional<ThemeMode> themeModeFromRawValue(std::string_view raw);
// "System", "Light", "Dark".
std::string_view title(ThemeMode mode);
// Also the order of the rows in the Appearance section.
inline constexpr std::array<ThemeMode, 3> allThemeModes = {ThemeMode::system, ThemeMode::light,
                                                           ThemeMode::dark};

enum class SettingsVia { menu, key, titlebar };
std::string_view rawValue(SettingsVia via);

enum class MailVia { menu, settings, testimonial };
std::string_view rawValue(MailVia via);

// Not each of these is a page: drafts are shown by the host, and rate has no URL on the direct
// channel.
enum class SettingsLink { privacy, terms, support, maker, rate, drafts };
std::string_view rawValue(SettingsLink link);
std::optional<SettingsLink> settingsLinkFromRawValue(std::string_view raw);
inline constexpr std::array<SettingsLink, 6> allSettingsLinks = {
    SettingsLink::privacy, SettingsLink::terms, SettingsLink::support,
    SettingsLink::maker,   SettingsLink::rate,  SettingsLink::drafts};

// What a row does.
class SettingsAction {
 public:
  // Only theme and link carry a value. text(), fromText() and operator== each test for these two,
  // so a new kind with a value has to be added in all three.
  enum class Kind { theme, link, feedback, support, testimonial, featureVotes };

  static SettingsAction theme(ThemeMode mode) { return {Kind::theme, mode, SettingsLink::privacy}; }
  static SettingsAction link(SettingsLink link) { return {Kind::link, ThemeMode::system, link}; }
  static SettingsAction feedback() { return {Kind::feedback}; }
  static SettingsAction support() { return {Kind::support}; }
  static SettingsAction testimonial() { return {Kind::testimonial}; }
  static SettingsAction featureVotes() { return {Kind::featureVotes}; }

  Kind kind() const { return kind_; }
  // Meaningful for theme and link only.
  ThemeMode themeMode() const { return theme_; }
  SettingsLink settingsLink() const { return link_; }

  // "theme:dark", "link:rate", "feedback", ...; and back (none when unknown).
  std::string text() const;
  static std::optional<SettingsAction> fromText(std::string_view text);

  // Compares the value only for the kinds that have one.
  bool operator==(const SettingsAction& other) const;

 private:
  // Not explicit, so that the factories can return a braced list. A value the kind does not use
  // gets a fixed default.
  SettingsAction(Kind kind, ThemeMode theme = ThemeMode::system,
                 SettingsLink link = SettingsLink::privacy)
      : kind_(kind), theme_(theme), link_(link) {}
  Kind kind_;
  ThemeMode theme_;
  SettingsLink link_;
};

struct SettingsRow {
  std::string title;
  SettingsAction action;
  SettingsRow(std::string title, SettingsAction action) : title(std::move(title)), action(action) {}
  bool operator==(const SettingsRow&) const = default;
};

struct SettingsSection {
  std::string title;
  std::optional<std::string> note;
  std::vector<SettingsRow> rows;
  SettingsSection(std::string title, std::optional<std::string> note, std::vector<SettingsRow> rows)
      : title(std::move(title)), note(std::move(note)), rows(std::move(rows)) {}
  bool operator==(const SettingsSection&) const = default;
};

// The host's side of the window, called on the main actor.
struct SettingsHost {
  // The model calls these closures without testing them, so each one it may reach must be set: an
  // empty std::function throws std::bad_function_call. A false from open sets the note for a mail
  // and is ignored for a link.
  std::function<bool(const std::string& url)> open;  // true when it could
  std::function<void(const std::string& text)> copy;
  std::function<void()> showDrafts;
  std::function<void(ThemeMode)> apply;
  std::function<void()> showTestimonial;
  std::function<void()> showFeatureVotes;
};

class SettingsModel final {
 public:
  static constexpr const char* themeKey = "settings.theme";
  static constexpr const char* draftsNote =
      "Unsaved edits stay in drafts until you save or discard them.";
  static constexpr const char* usageLine =
      "For 14 days after each install or update, Tessarine sends which features you use. Never "
      "your files, their names or what is in them.";

  // Reads the theme; calls no closure and sends no event.
  SettingsModel(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Telemetry> telemetry,
                const BuildInfo& build, const OperatingSystemVersion& system, std::string supportId,
                std::string appStoreId, SettingsHost host,
                const MakerAddresses& addresses = MakerAddresses::build());

  // May be left empty. Called last in setTheme() and after each attempt to open a mail, when
  // theme() and mailNote() are already up to date.
  std::function<void()> onChange;

  ThemeMode theme() const { return theme_; }
  // None until a mail fails to open; the next one that opens clears it.
  const std::optional<std::string>& mailNote() const { return mailNote_; }
  const std::string& stamp() const { return stamp_; }
  const std::string& system() const { return system_; }
  // "Can't open Mail · write to " and the support address.
  std::string mailUnavailableLine() const;

  // Built anew on each call. The rows don't mark the current theme, which has to be read from
  // theme().
  std::vector<SettingsSection> sections() const;
  std::array<std::string, 4> footer() const;

  void opened(SettingsVia via);
  void perform(const SettingsAction& action);
  void setTheme(ThemeMode mode);
  void openLink(SettingsLink link);
  void sendFeedback(MailVia via);
  void emailSupport(MailVia via);
  void copySupportId();
  void copySupportAddress();

 private:
  std::optional<std::string> reviewURL() const;
  std::optional<std::string> mailSupportId() const;
  void openMail(const std::string& url);

  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<Telemetry> telemetry_;
  // Both lines are made once, in the constructor. The stamp goes into the footer and the mails,
  // the system line into the mails.
  std::string stamp_;
  std::string system_;
  std::string supportId_;
  std::string appStoreId_;
  SettingsHost host_;
  // Kept from the build facts only to decide whether there is a rating page.
  BuildChannel channel_;
  MakerAddresses addresses_;
  ThemeMode theme_ = ThemeMode::system;
  std::optional<std::string> mailNote_;
};

}  // namespace tsr
