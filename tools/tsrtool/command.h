#pragma once

// tsrtool's subcommands register themselves here, one source file per group.
// Output convention: one JSON object per line on standard output; a failure
// prints {"error": CODE, "message": TEXT} and exits 1; a usage error exits 2;
// --help prints the usage on standard output and exits 0.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/locid.h>

#include "core/drafts/draft_store.h"
#include "core/foundation/app_error.h"
#include "core/foundation/json.h"
#include "core/foundation/telemetry.h"

namespace tsr::tool {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args& args)>;

struct Command {
  std::string usage;
  CommandFn run;
};

std::map<std::string, Command>& commands();

struct Registrar {
  Registrar(const std::string& name, std::string usage, CommandFn run);
};

// Thrown by a command for bad arguments; main prints the usage and exits 2.
struct UsageError {
  std::string message;
};

// Thrown when --help or -h stands where an option may; main prints the
// command's usage on standard output and exits 0.
struct HelpRequest {};

void printLine(const OrderedJson& object);
// Prints lines made elsewhere with one write (for long outputs).
void printText(const std::string& text);
// Prints the error object of an AppError (with its cause when it has one); returns 1.
int printError(const AppError& error);
int printError(const std::string& code, const std::string& message);

// Every event becomes a line {"event": NAME, "props": {...}}; some
// subcommands print it under other keys.
class PrintingTelemetry final : public Telemetry {
 public:
  explicit PrintingTelemetry(std::string nameKey = "event", std::string propertiesKey = "props")
      : nameKey_(std::move(nameKey)), propertiesKey_(std::move(propertiesKey)) {}
  void track(std::string_view name, const TelemetryProperties& properties) override;

 private:
  std::string nameKey_;
  std::string propertiesKey_;
};

// What a subcommand accepts besides its positional arguments, by name
// without the leading "--". A value option always takes the next argument,
// even one that starts with "--", so a value is never mistaken for a flag.
struct OptionSpec {
  std::vector<std::string> flags{};
  std::vector<std::string> values{};
  std::vector<std::string> repeated{};  // value options that may be given again
};

// The arguments of one subcommand read against the options it accepts.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;  // in the order given
  std::vector<std::string> flags;

  bool flag(const std::string& name) const;
  // The value of a single value option, absent when it was not given.
  std::optional<std::string> value(const std::string& name) const;
  // Throws UsageError when the option was not given.
  std::string required(const std::string& name) const;
};

// Throws UsageError for an option it does not accept, a value option
// without its value or a single value option given twice, and HelpRequest
// for --help or -h. "--" makes every argument after it positional.
ParsedArgs parseArgs(const Args& args, const OptionSpec& accepted);

// The first argument as the verb of a command group ("draft append ..."),
// and the arguments after it. Throws HelpRequest for --help or -h and
// UsageError when there is none.
std::pair<std::string, Args> takeVerb(const Args& args, const std::string& command);

// Parses a decimal signed 64-bit integer or throws UsageError.
int64_t parseInt(const std::string& text, const std::string& what);

// The locale of --locale, en_US_POSIX when absent; throws UsageError for a
// name that names none.
icu::Locale localeOption(const ParsedArgs& options);

// The CA file of --ca, absent when not given; throws the open failure when
// it cannot be read (the user's file failing, not the network).
std::optional<std::string> caOption(const ParsedArgs& options);

// The drafts root in the user's data folder, the one the application uses.
DraftStore defaultDraftStore();

}  // namespace tsr::tool
