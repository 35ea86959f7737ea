#pragma once

// tsrtool's subcommands register themselves here, one source file per group.
// Output convention: one JSON object per line on standard output; a failure
// prints {"error": CODE, "message": TEXT} and exits 1; a usage error exits 2.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/foundation/app_error.h"
#include "core/foundation/json.h"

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

void printLine(const OrderedJson& object);
// Prints the error object of an AppError (with its cause when it has one); returns 1.
int printError(const AppError& error);
int printError(const std::string& code, const std::string& message);

// Small argument helpers: "--name VALUE" options and positional arguments.
struct Options {
  explicit Options(const Args& args);
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> values;
  std::vector<std::string> flags;

  bool has(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};

// Parses a decimal signed 64-bit integer or throws UsageError.
int64_t parseInt(const std::string& text, const std::string& what);

}  // namespace tsr::tool
