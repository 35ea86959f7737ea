#include <unicode/locid.h>

#include "core/csv/cell_class.h"
#include "core/csv/column_scan.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/foundation/task.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// The day/month order used where a date column's own cells leave it open.
icu::Locale localeOption(const ParsedArgs& options) {
  const std::string name = options.value("locale").value_or("en_US_POSIX");
  icu::Locale locale(name.c_str());
  if (locale.isBogus() || name.empty()) throw UsageError{"--locale must name a locale: " + name};
  return locale;
}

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
  for (int64_t column = 0; column < table.columnCount; ++column) {
    // Nothing here cancels the scan, so it always answers.
    const TypeTally tally = tallyColumn(table, column, chunks).value();
    const ColumnType type = tally.decidedType();
    OrderedJson line{{"column", column},
                     {"name", (*table.columnNames)[static_cast<size_t>(column)]},
                     {"type", rawValue(type)}};
    if (type == ColumnType::date) line["order"] = rawValue(tally.decidedOrder().value_or(localeOrder));
    printLine(line);
  }
  return 0;
});

}  // namespace
}  // namespace tsr::tool
