#include <algorithm>
#include <string>

#include "core/csv/cell_class.h"
#include "core/csv/column_scan.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/json.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

const Registrar kTypes("types", "types FILE [--chunks N] [--locale L]", [](const Args& args) {
  const ParsedArgs options = parseArgs(args, {.values = {"chunks", "locale"}});
  if (options.positional.size() != 1) throw UsageError{"types takes one FILE"};
  std::optional<int64_t> chunks;
  if (auto text = options.value("chunks")) {
    chunks = parseInt(*text, "--chunks");
    if (*chunks < 1) throw UsageError{"--chunks must be at least 1"};
  }
  const DateOrder localeOrder = dateOrder(localeOption(options));
  auto file = CSVFile::open(options.positional[0]);
  const CSVTable table = blockOn(file->index(chunks));
  // Nothing here cancels the scan, so it always answers.
  const std::vector<TypeTally> tallies = tallyColumns(table, table.columnCount(), chunks).value();
  // A wide table has many lines: one write, not one per column, and each
  // line written as the JSON encoder would write it; only a name that needs
  // escaping goes through the encoder.
  const Overlay shown;  // names as every other command shows them: a blank one as "Column N"
  std::string text;
  for (int64_t column = 0; column < table.columnCount(); ++column) {
    const TypeTally& tally = tallies[static_cast<size_t>(column)];
    const ColumnType type = tally.decidedType();
    const std::string name = shown.columnName(column, table);
    text += "{\"column\":" + std::to_string(column) + ",\"name\":";
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c != '"' && c != '\\'; })) {
      (text += '"') += name;
      text += '"';
    } else {
      text += dumpJson(OrderedJson(name));
    }
    (text += ",\"type\":\"") += rawValue(type);
    text += '"';
    if (type == ColumnType::date) {
      (text += ",\"order\":\"") += rawValue(tally.decidedOrder().value_or(localeOrder));
      text += '"';
    }
    text += "}\n";
  }
  printText(text);
  return 0;
});

}  // namespace
}  // namespace tsr::tool
