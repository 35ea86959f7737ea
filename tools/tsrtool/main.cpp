/*
 * Dispatches the tool's commands and holds the helpers they share for reading arguments and
 * printing. Registrar objects fill the table in commands() during static initialisation; main then
 * finds the command by name, runs it and turns what it throws into output and an exit code.
 * Results and AppErrors go to stdout as JSON lines, usage mistakes to stderr. The exit code is 2
 * for a usage mistake, 1 for an error caught in main, 0 for help and otherwise what the command
 * returned.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/foundation/thread_pool.h"
#include "core/platform/application_support.h"
#include "core/platform/file_io.h"
#include "core/platform/whole_file.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {

std::map<std::string, Command>& commands() {
  // Built on first use, so Registrars in other source files can add to it in whatever order those
  // files are initialised.
  static std::map<std::string, Command> table;
  return table;
}

Registrar::Registrar(const std::string& name, std::string usage, CommandFn run) {
  // emplace keeps the first entry, so a second command with the same name is dropped silently.
  commands().emplace(name, Command{std::move(usage), std::move(run)});
}

void printLine(const OrderedJson& object) {
  std::string text = dumpJson(object);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed line by line, so a line already printed survives if the process is killed; the acks of
  // draft append rely on this.
  std::fflush(stdout);
}

void printText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Returns the exit code, so that a command can print and leave in one statement. The cause key is
// there only when the error has one.
int printError(const AppError& error) {
  OrderedJson object{{"error", error.code()}, {"message", error.userMessage()}};
  if (auto cause = error.cause()) object["cause"] = *cause;
  printLine(object);
  return 1;
}

int printError(const std::string& code, const std::string& message) {
  printLine(OrderedJson{{"error", code}, {"message", message}});
  return 1;
}

void PrintingTelemetry::track(std::string_view name, const TelemetryProperties& properties) {
  printLine(OrderedJson{{nameKey_, std::string(name)}, {propertiesKey_, telemetryJson(properties)}});
}

namespace {

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

bool declared(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ParsedArgs parseArgs(const Args& args, const OptionSpec& accepted) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty text count as positionals, as does everything after "--", so a file
    // whose name starts with a dash can be given there.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (isHelp(a)) throw HelpRequest{};
    // An argument with a single dash gets an empty name, matches no declared option and ends as
    // unknown. So does "--cells=3", whose name would be "cells=3"; a value has to be the next
    // argument.
    const std::string name = a.compare(0, 2, "--") == 0 ? a.substr(2) : std::string();
    if (declared(accepted.flags, name)) {
      if (!parsed.flag(name)) parsed.flags.push_back(name);
    } else if (declared(accepted.values, name) || declared(accepted.repeated, name)) {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      if (!declared(accepted.repeated, name) && parsed.value(name)) {
        throw UsageError{a + " is given twice"};
      }
      // The next argument is taken whatever it looks like, so "--cells -1" reaches the command's
      // own range check and is not read as an option.
      parsed.values.emplace_back(name, args[++i]);
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  return parsed;
}

bool ParsedArgs::flag(const std::string& name) const { return declared(flags, name); }

// Gives the first value only; for a repeated option, walk through values instead.
std::optional<std::string> ParsedArgs::value(const std::string& name) const {
  for (const auto& [key, text] : values) {
    if (key == name) return text;
  }
  return std::nullopt;
}

std::string ParsedArgs::required(const std::string& name) const {
  std::optional<std::string> text = value(name);
  if (!text) throw UsageError{"--" + name + " is required"};
  return *text;
}

// Looks at the first argument alone, so options have to follow the subcommand. Help asked for
// after the verb is left to the subcommand's own parsing.
std::pair<std::string, Args> takeVerb(const Args& args, const std::string& command) {
  if (args.empty()) throw UsageError{command + " needs a subcommand"};
  if (isHelp(args[0])) throw HelpRequest{};
  return {args[0], Args(args.begin() + 1, args.end())};
}

namespace {

// ICU has data for the locale, or for its language in a region ICU knows
// (de_US); any other name would quietly sort and format as the root does.
bool knownLocale(const icu::Locale& locale) {
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  auto listed = [&](const char* base) {
    for (int32_t i = 0; i < count; ++i) {
      if (std::strcmp(available[i].getBaseName(), base) == 0) return true;
    }
    return false;
  };
  if (listed(locale.getBaseName())) return true;
  // For de_US this gives "de_US", equal to the base name; the region has an ISO code and "de" is
  // listed, so it passes. A name with a script or variant differs from the joined text and has to
  // be listed itself, and a bare unknown language differs by the trailing underscore.
  const std::string languageAndRegion = std::string(locale.getLanguage()) + "_" + locale.getCountry();
  return languageAndRegion == locale.getBaseName() && *locale.getISO3Country() != '\0' &&
         listed(locale.getLanguage());
}

}  // namespace

icu::Locale localeOption(const ParsedArgs& options) {
  const std::string name = options.value("locale").value_or("en_US_POSIX");
  icu::Locale locale(name.c_str());
  if (locale.isBogus() || name.empty() || !knownLocale(locale)) {
    throw UsageError{"--locale must name a locale: " + name};
  }
  return locale;
}

int64_t parseInt(const std::string& text, const std::string& what) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end is checked too: "12a" is
  // refused, as are an empty text, a leading space or plus sign and a number beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{what + " must be a whole number: " + text};
  }
  return value;
}

std::optional<std::string> caOption(const ParsedArgs& options) {
  std::optional<std::string> ca = options.value("ca");
  std::string bytes;
  if (ca) {
    // The file is read only to report an unreadable one here, under its own error; the bytes are
    // dropped and the path is returned.
    if (int error = readWhole(*ca, bytes)) throw FileIO::failure("open", "the CA file", error);
  }
  return ca;
}

DraftStore defaultDraftStore() {
  return DraftStore(DraftsLocation::root(applicationSupportFolder(), false, std::nullopt));
}

}  // namespace tsr::tool

namespace {

void printUsage(std::ostream& out) {
  out << "usage: tsrtool COMMAND [ARGS]   (tsrtool COMMAND --help for one command)\n";
  for (const auto& [name, command] : tsr::tool::commands()) {
    out << "  tsrtool " << command.usage << "\n";
  }
}

// Work a command's documents left behind (a fingerprint, the release of a
// replaced table) ends before the process's statics go.
int settled(int code) {
  tsr::ThreadPool::io().waitUntilIdle(10);
  tsr::ThreadPool::shared().waitUntilIdle(10);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tsr::tool;
  if (argc < 2) {
    printUsage(std::cerr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    printUsage(std::cout);
    return 0;
  }
  auto it = commands().find(name);
  if (it == commands().end()) {
    std::cerr << "tsrtool: unknown command " << name << "\n";
    printUsage(std::cerr);
    return 2;
  }
  Args args(argv + 2, argv + argc);
  try {
    // Answers help before the command runs, so it works even for a command that does not parse its
    // arguments with parseArgs.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) throw HelpRequest{};
    // run has returned and its locals are destroyed before settled starts to wait, so work begun
    // by their destructors is waited for as well.
    return settled(it->second.run(args));
  } catch (const HelpRequest&) {
    std::cout << "usage: tsrtool " << it->second.usage << "\n";
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "tsrtool: " << e.message << "\nusage: tsrtool " << it->second.usage << "\n";
    return 2;
  } catch (const tsr::AppError& e) {
    return settled(printError(e));
  } catch (const std::exception& e) {
    return settled(printError("internal", e.what()));
  }
}
