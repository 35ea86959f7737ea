// tsrtool settings: the settings window's content and its actions.

#include <memory>

#include "core/app/links.h"
#include "core/app/settings_model.h"
#include "core/platform/device_facts.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// Stands in for a real host action by printing it as a line, so a run shows what the model asked
// for, in order, without opening or copying anything.
void printHost(const std::string& call, OrderedJson value) {
  printLine(OrderedJson{{"host", call}, {"value", std::move(value)}});
}

// Takes a snapshot of the whole window. A section without a note gets null, so the key is always
// there.
OrderedJson windowLine(const SettingsModel& model) {
  OrderedJson sections = OrderedJson::array();
  for (const SettingsSection& section : model.sections()) {
    OrderedJson rows = OrderedJson::array();
    for (const SettingsRow& row : section.rows) {
      rows.push_back(OrderedJson{{"title", row.title}, {"action", row.action.text()}});
    }
    sections.push_back(OrderedJson{{"title", section.title},
                                   {"note", section.note ? OrderedJson(*section.note) : OrderedJson()},
                                   {"rows", std::move(rows)}});
  }
  const auto footer = model.footer();
  return OrderedJson{{"theme", std::string(rawValue(model.theme()))},
                     {"sections", std::move(sections)},
                     {"footer", OrderedJson(std::vector<std::string>(footer.begin(), footer.end()))}};
}

const Registrar kSettings(
    "settings",
    "settings [--defaults FILE] [--channel appstore|testflight|direct] [--support-id ID] "
    "[--store-id ID] [--open-fails] [ACTION]... (theme:dark, link:rate, feedback, support, "
    "testimonial, featureVotes)",
    [](const Args& args) {
      const ParsedArgs options = parseArgs(
          args, {.flags = {"open-fails"}, .values = {"defaults", "channel", "support-id", "store-id"}});
      // All actions are read before the model exists, so one unknown word ends the command with a
      // usage error before any line is printed or any setting is changed.
      std::vector<SettingsAction> actions;
      for (const std::string& text : options.positional) {
        auto action = SettingsAction::fromText(text);
        if (!action) throw UsageError{"unknown action " + text};
        actions.push_back(*action);
      }
      const std::string channelText = options.value("channel").value_or("direct");
      auto channel = buildChannelFromRawValue(channelText);
      if (!channel) throw UsageError{"unknown channel " + channelText};
      // Without --defaults the settings live in memory and end with the process; with it they go
      // through the named file, so a later run can start from them.
      std::shared_ptr<UserDefaults> defaults;
      if (auto path = options.value("defaults")) defaults = std::make_shared<FileUserDefaults>(*path);
      else defaults = std::make_shared<MemoryUserDefaults>();
      // The answer given to the model for each URL: --open-fails makes it false, which lets a run
      // exercise the path where nothing could be opened.
      const bool opens = !options.flag("open-fails");
      SettingsHost host{
          [opens](const std::string& url) {
            printHost("open", url);
            return opens;
          },
          [](const std::string& text) { printHost("copy", text); },
          [] { printHost("showDrafts", nullptr); },
          [](ThemeMode mode) { printHost("apply", std::string(rawValue(mode))); },
          [] { printHost("showTestimonial", nullptr); },
          [] { printHost("showFeatureVotes", nullptr); },
      };
      // The host is moved in, so it must not be used after this. A store id on the command line
      // takes the place of the built-in one.
      SettingsModel model(defaults, std::make_shared<PrintingTelemetry>("telemetry", "properties"),
                          BuildInfo(TSR_VERSION, "0", std::nullopt, std::nullopt, *channel),
                          DeviceFacts::current().osVersion, options.value("support-id").value_or(""),
                          options.value("store-id").value_or(Links::appStoreId()), std::move(host));
      printLine(windowLine(model));
      // Actions run in the order given on the same model, so each line shows the state after that
      // action and the ones before it. The host lines an action causes come ahead of its state
      // line.
      for (const SettingsAction& action : actions) {
        model.perform(action);
        printLine(OrderedJson{{"theme", std::string(rawValue(model.theme()))},
                              {"mailNote", model.mailNote() ? OrderedJson(*model.mailNote()) : OrderedJson()}});
      }
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
