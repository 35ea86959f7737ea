/*
 * Registers a command that refuses positional arguments and prints the tool's name and TSR_VERSION
 * as one JSON line.
 */
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

const Registrar kVersion("version", "version", [](const Args& args) {
  if (!parseArgs(args, {}).positional.empty()) throw UsageError{"version takes no arguments"};
  printLine(OrderedJson{{"tool", "tsrtool"}, {"version", TSR_VERSION}});
  return 0;
});

}  // namespace
}  // namespace tsr::tool
