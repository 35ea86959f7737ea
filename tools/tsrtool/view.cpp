#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/csv/cell_class.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/json.h"
#include "core/foundation/task.h"
#include "core/view/column_order.h"
#include "core/view/text_collation.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

struct SortStep {
  int64_t column = 0;
  bool ascending = true;
};

// COLUMN[:desc]: a 0-based index when all digits, else the exact shown name.
SortStep sortStep(const std::string& argument, const CSVTable& table, const Overlay& overlay) {
  SortStep step;
  std::string name = argument;
  const std::string desc = ":desc";
  if (name.size() > desc.size() && name.compare(name.size() - desc.size(), desc.size(), desc) == 0) {
    name.resize(name.size() - desc.size());
    step.ascending = false;
  }
  const int64_t columns = overlay.columnLimit(table);
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits past the 64-bit range name no column either.
    const bool fits = name.size() <= 18;
    step.column = fits ? parseInt(name, "--sort") : columns;
    if (step.column >= columns) throw UsageError{"--sort: no column " + name};
    return step;
  }
  for (int64_t column = 0; column < columns; ++column) {
    if (overlay.columnName(column, table) == name) {
      step.column = column;
      return step;
    }
  }
  throw UsageError{"--sort: no column named " + name};
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const Registrar kView(
    "view", "view FILE [--sort COLUMN[:desc]]... [--locale L] [--limit N]", [](const Args& args) {
      const ParsedArgs options = parseArgs(args, {.values = {"locale", "limit"}, .repeated = {"sort"}});
      if (options.positional.size() != 1) throw UsageError{"view takes one FILE"};
      std::optional<int64_t> limit;
      if (auto text = options.value("limit")) {
        limit = parseInt(*text, "--limit");
        if (*limit < 0) throw UsageError{"--limit must not be negative"};
      }
      const icu::Locale locale = localeOption(options);

      const auto indexStart = std::chrono::steady_clock::now();
      auto file = CSVFile::open(options.positional[0]);
      const CSVTable table = blockOn(file->index());
      const double indexMs = millisecondsSince(indexStart);

      const Overlay overlay;
      std::optional<SortStep> step;
      for (const auto& [name, value] : options.values) {
        if (name == "sort") step = sortStep(value, table, overlay);  // the last one applies
      }

      const auto runStart = std::chrono::steady_clock::now();
      const TextCollation collation(locale);
      const int64_t rowCount = overlay.rowCount(table);
      std::vector<uint32_t> shown;
      OrderedJson types = OrderedJson::object();
      if (step) {
        const ViewEngine::ColumnOrder order = blockOn(ViewEngine::columnOrder(
            table, overlay, step->column, step->ascending, collation, dateOrder(locale)));
        shown = order.rows;
        types[std::to_string(step->column)] = std::string(rawValue(order.type));
      } else {
        shown.resize(static_cast<size_t>(rowCount));
        for (size_t row = 0; row < shown.size(); ++row) shown[row] = static_cast<uint32_t>(row);
      }
      const double runMs = millisecondsSince(runStart);

      const int64_t columns = overlay.columnLimit(table);
      const size_t lines = limit ? std::min(shown.size(), static_cast<size_t>(*limit)) : shown.size();
      std::string text;
      for (size_t i = 0; i < lines; ++i) {
        OrderedJson cells = OrderedJson::array();
        for (int64_t column = 0; column < columns; ++column) cells.push_back(table.cell(shown[i], column, overlay));
        (text += dumpJson(OrderedJson{{"row", shown[i]}, {"cells", std::move(cells)}})) += '\n';
      }
      (text += dumpJson(OrderedJson{{"shown", shown.size()},
                                    {"rows", rowCount},
                                    {"types", std::move(types)},
                                    {"collationTable", collation.table() != nullptr},
                                    {"indexMs", indexMs},
                                    {"runMs", runMs}})) += '\n';
      printText(text);
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
