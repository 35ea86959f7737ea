/*
 * Registers two commands that run ViewEngine over a CSV file and print one JSON object per line,
 * the last being a summary. For view, the steps are lifted out of the arguments first, since their
 * order matters and some take several values. They stay plain text until the file is indexed,
 * because columns can be looked up only in the table. The job then runs, its row list picks the
 * rows to print, and sums reuse the column data it left. The distinct command shares the column
 * lookup, the limit parsing and the timer.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/drafts/shown_cells.h"
#include "core/foundation/json.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/distinct_values.h"
#include "core/view/selection_sum.h"
#include "core/view/selection_summary.h"
#include "core/view/text_collation.h"
#include "core/view/view_run.h"
#include "core/view/view_state.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// A step as given, read once the file's columns are known.
struct GivenStep {
  std::string option;  // "sort", "filter" or "values"
  // The column comes first. A filter adds its comparison and up to two operands, a values step
  // adds its JSON text, and a sort has one entry that may still end in ":desc".
  std::vector<std::string> arguments;
};

// COLUMN: a 0-based index when all digits, else the exact shown name.
int64_t columnOf(const std::string& name, const std::string& option, const CSVTable& table, const Overlay& overlay) {
  const int64_t columns = overlay.columnLimit(table);
  // Digits win over names: "2024" means index 2024 even if a header reads 2024, so such a column
  // must be given by its index.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits past the 64-bit range name no column either.
    const int64_t column = name.size() <= 18 ? parseInt(name, option) : columns;
    // Text longer than 18 digits was mapped to the column count, so it fails here just as 7 does
    // in a table of seven columns.
    if (column >= columns) throw UsageError{option + ": no column " + name};
    return column;
  }
  // When several columns show the same name, the leftmost one is taken; the others can be reached
  // by index.
  for (int64_t column = 0; column < columns; ++column) {
    if (overlay.columnName(column, table) == name) return column;
  }
  throw UsageError{option + ": no column named " + name};
}

// COLUMN[:desc]
ViewStep sortStep(std::string name, const CSVTable& table, const Overlay& overlay) {
  bool ascending = true;
  const std::string desc = ":desc";
  // The size must be strictly greater, so ":desc" alone is a column name. "price:desc" shrinks
  // from 10 to 5 characters and sorts "price" descending. Only one suffix is cut, so a column
  // named "a:desc" can be sorted descending as "a:desc:desc".
  if (name.size() > desc.size() && name.compare(name.size() - desc.size(), desc.size(), desc) == 0) {
    name.resize(name.size() - desc.size());
    ascending = false;
  }
  return ViewStep::sort(columnOf(name, "--sort", table, overlay), ascending);
}

// Indexes the arguments without checking their number, relying on takeSteps to have collected
// enough for each option.
ViewStep stepOf(const GivenStep& given, const CSVTable& table, const Overlay& overlay) {
  const auto& a = given.arguments;
  if (given.option == "sort") return sortStep(a[0], table, overlay);
  const int64_t column = columnOf(a[0], "--" + given.option, table, overlay);
  if (given.option == "filter") {
    // Dereferenced unchecked because takeSteps has already refused text that names no comparison.
    const Comparison comparison = *comparisonFromRawValue(a[1]);
    // Only between brings four arguments, so only it passes a second operand. A comparison that
    // takes no value passes an empty string as its first.
    return ViewStep::filter(Filter::condition(column, comparison, a.size() > 2 ? a[2] : std::string(),
                                              a.size() > 3 ? std::optional<std::string>(a[3]) : std::nullopt));
  }
  const auto array = parseOrderedJson(a[1]);
  std::set<std::string> texts;
  // Text that does not parse and valid JSON of another shape, such as {"a":1}, are refused with
  // the same message.
  if (!array || !array->is_array()) throw UsageError{"--values: " + a[1] + " is no JSON array"};
  for (const auto& text : *array) {
    if (!text.is_string()) throw UsageError{"--values: every value must be a string"};
    // The set drops repeats, so ["a","a","b"] yields two texts; an empty array yields an empty
    // set.
    texts.insert(text.get<std::string>());
  }
  return ViewStep::filter(Filter::values(column, std::move(texts)));
}

// Takes the steps out of the arguments, in the order given; the rest is left
// for parseArgs. --filter reads as many arguments as its comparison needs.
std::pair<Args, std::vector<GivenStep>> takeSteps(const Args& args) {
  Args rest;
  std::vector<GivenStep> steps;
  // The `count` arguments from `at` must be there.
  auto need = [&](size_t at, size_t count, const std::string& option) {
    // Ending exactly at the last argument is fine. With four arguments and --values at index 2, at
    // is 3 and count 2, and 5 > 4 throws.
    if (at + count > args.size()) throw UsageError{option + " needs " + std::to_string(count) + " arguments"};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The "--" is copied along with what follows, so parseArgs still sees it and a later
      // "--sort" is not taken as a step.
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (a == "--locale" || a == "--limit" || a == "--sum") {
      // Their value is theirs, whatever it looks like.
      rest.push_back(a);
      // With no value after it, the option goes on alone and parseArgs deals with it.
      if (i + 1 < args.size()) rest.push_back(args[++i]);
    } else if (a == "--sort") {
      need(i + 1, 1, a);
      steps.push_back({"sort", {args[i + 1]}});
      i += 1;
    } else if (a == "--values") {
      need(i + 1, 2, a);
      steps.push_back({"values", {args[i + 1], args[i + 2]}});
      i += 2;
    } else if (a == "--filter") {
      // Checked in two rounds: the comparison must be present before it can be read, and only then
      // is it known how many operands must follow.
      need(i + 1, 2, a);
      const auto comparison = comparisonFromRawValue(args[i + 2]);
      if (!comparison) throw UsageError{"--filter: no comparison " + args[i + 2]};
      const size_t operands = !takesValue(*comparison) ? 0 : (*comparison == Comparison::between ? 2 : 1);
      need(i + 1, 2 + operands, a);
      // The end is exclusive. For between at i = 0 this copies indices 1 to 4: column, comparison
      // and two operands.
      steps.push_back({"filter", Args(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                      args.begin() + static_cast<std::ptrdiff_t>(i + 3 + operands))});
      // Skipping the operands keeps a filter value such as "--sort" from being read as an option.
      // For between i grows by 4, and the loop's own step moves past the last operand.
      i += 2 + operands;
    } else {
      rest.push_back(a);
    }
  }
  return {std::move(rest), std::move(steps)};
}

// The steady clock is used because it does not jump when the system time is changed.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

OrderedJson sumJson(const ViewEngine::Sum& s) {
  return OrderedJson{{"total", s.total},       {"compensation", s.compensation}, {"numbers", s.numbers},
                     {"decimals", s.decimals}, {"positive", s.positive},         {"negative", s.negative},
                     {"plain", s.plain}};
}

std::optional<int64_t> limitOption(const ParsedArgs& options) {
  auto text = options.value("limit");
  // No limit is kept apart from a limit of 0, with which view prints no rows but still its
  // summary.
  if (!text) return std::nullopt;
  const int64_t limit = parseInt(*text, "--limit");
  if (limit < 0) throw UsageError{"--limit must not be negative"};
  return limit;
}

const Registrar kView(
    "view",
    "view FILE [--sort COLUMN[:desc]]... [--filter COLUMN OP [VALUE [SECOND]]]... [--values COLUMN JSON_ARRAY]... "
    "[--sum COLUMN]... [--locale L] [--limit N]",
    [](const Args& args) {
      const auto [rest, given] = takeSteps(args);
      const ParsedArgs options = parseArgs(rest, {.values = {"locale", "limit"}, .repeated = {"sum"}});
      if (options.positional.size() != 1) throw UsageError{"view takes one FILE"};
      const std::optional<int64_t> limit = limitOption(options);
      const icu::Locale locale = localeOption(options);

      // The locale's weight table is built once per process: beside the index,
      // not after it.
      const Task<bool> collating =
          spawn(ThreadPool::shared(), [locale] { return TextCollation(locale).table() != nullptr; });
      // This time covers opening and indexing the file, not the wait for the collation task
      // running beside it.
      const auto indexStart = std::chrono::steady_clock::now();
      auto file = CSVFile::open(options.positional[0]);
      const CSVTable table = blockOn(file->index());
      const double indexMs = millisecondsSince(indexStart);

      const Overlay overlay;
      ViewEngine::Job job;
      job.table = table;
      job.overlay = overlay;
      // Steps are resolved in the order given, and an unknown column throws here, before the
      // engine starts.
      for (const GivenStep& step : given) job.steps.push_back(stepOf(step, table, overlay));
      std::vector<int64_t> sums;
      // --sum may be repeated, so the raw option list is walked instead of asking for a single
      // value.
      for (const auto& [name, value] : options.values) {
        if (name == "sum") sums.push_back(columnOf(value, "--sum", table, overlay));
      }
      job.localeOrder = dateOrder(locale);
      job.locale = locale;
      std::optional<int64_t> sorted;
      for (const ViewStep& step : job.steps) {
        // Each sort overwrites the one before, so the last sort's column is the one whose type is
        // reported.
        if (const auto* s = std::get_if<ViewStep::Sort>(&step.step)) sorted = s->column;
      }

      const auto runStart = std::chrono::steady_clock::now();
      // Any wait left for the collation table falls inside runMs.
      const bool collationTable = blockOn(collating);
      const int64_t rowCount = overlay.rowCount(table);
      // The job is moved away here, so its steps had to be read above; the table and overlay used
      // below are the command's own.
      const Task<ViewEngine::Result> running = ViewEngine::run(std::move(job));
      ViewEngine::Result result = blockOn(running);
      const double runMs = millisecondsSince(runStart);
      // The row list read in place; without one every row shows, in order.
      const struct {
        // Borrowed from result.rows, so result must stay alive while shown is in use.
        const std::vector<uint32_t>* rows;
        size_t count;
        size_t size() const { return rows ? rows->size() : count; }
        uint32_t operator[](size_t i) const { return rows ? (*rows)[i] : static_cast<uint32_t>(i); }
      } shown{result.rows.get(), static_cast<size_t>(rowCount)};
      OrderedJson types = OrderedJson::object();
      // The key is the column index as text, and the type is the one the run settled on for that
      // column. Without a sort the object stays empty.
      if (sorted) types[std::to_string(*sorted)] = std::string(rawValue(result.data.at(*sorted)->info.type));

      const int64_t columns = overlay.columnLimit(table);
      // The limit cuts only the printed lines. With 1000 rows shown and --limit 10, ten are
      // printed, yet the summary still says 1000 and the sums cover them all.
      const size_t lines = limit ? std::min(shown.size(), static_cast<size_t>(*limit)) : shown.size();
      std::string text;
      ShownCells reader(table, overlay);
      for (size_t i = 0; i < lines; ++i) {
        OrderedJson cells = OrderedJson::array();
        for (int64_t column = 0; column < columns; ++column) cells.push_back(reader.cell(shown[i], column));
        (text += dumpJson(OrderedJson{{"row", shown[i]}, {"cells", std::move(cells)}})) += '\n';
      }
      OrderedJson summary{{"shown", shown.size()},
                          {"rows", rowCount},
                          {"rowCountLabel", ViewState::countText(static_cast<int64_t>(shown.size()), locale) + " of " +
                                                ViewState::countText(rowCount, locale)},
                          {"types", std::move(types)},
                          {"collationTable", collationTable},
                          {"indexMs", indexMs},
                          {"runMs", runMs}};
      if (!sums.empty()) {
        for (const int64_t column : sums) {
          // Data the run already left is reused. This also means a column named twice by --sum is
          // scanned only once, as the first pass stores its data.
          if (result.data.count(column)) continue;
          const Task<std::shared_ptr<const ColumnData>> scan =
              ViewEngine::sharedColumnData(table, overlay, column, std::nullopt, std::nullopt, dateOrder(locale));
          result.data[column] = blockOn(scan);
        }
        // The range counts positions in the shown row list, not row numbers of the table, so rows
        // filtered out are not summed.
        const Task<ViewEngine::Sum> summing = ViewEngine::sum(
            table, overlay, result.rows, {0, static_cast<int64_t>(shown.size())}, sums, result.data);
        const ViewEngine::Sum sum = blockOn(summing);
        summary["sum"] = sumJson(sum);
        const auto selection = SelectionSummary::of(sum, locale);
        // When there is no selection summary for the sum, the text is written as null instead of
        // being left out.
        summary["text"] = selection ? OrderedJson(selection->text) : OrderedJson(nullptr);
      }
      (text += dumpJson(summary)) += '\n';
      printText(text);
      return 0;
    });

const Registrar kDistinct("distinct", "distinct FILE COLUMN [--limit N]", [](const Args& args) {
  const ParsedArgs options = parseArgs(args, {.values = {"limit"}});
  if (options.positional.size() != 2) throw UsageError{"distinct takes FILE and COLUMN"};
  const std::optional<int64_t> limit = limitOption(options);
  auto file = CSVFile::open(options.positional[0]);
  const CSVTable table = blockOn(file->index());
  const Overlay overlay;
  // The column is positional, so the bare command name heads any error message.
  const int64_t column = columnOf(options.positional[1], "distinct", table, overlay);
  const int64_t rowCount = overlay.rowCount(table);

  const auto start = std::chrono::steady_clock::now();
  // Without --limit the row count is the cap, which cuts nothing, since a column cannot hold more
  // distinct values than rows. The floor of 1 applies to a table with no rows; an explicit --limit
  // 0 is passed on unchanged.
  const Task<std::vector<DistinctValue>> counting =
      ViewEngine::distinctValues(table, overlay, column, limit.value_or(std::max<int64_t>(rowCount, 1)));
  const std::vector<DistinctValue> values = blockOn(counting);
  const double ms = millisecondsSince(start);
  std::string text;
  for (const DistinctValue& value : values) {
    (text += dumpJson(OrderedJson{{"value", value.value}, {"count", value.count}})) += '\n';
  }
  (text += dumpJson(OrderedJson{{"values", values.size()}, {"rows", rowCount}, {"ms", ms}})) += '\n';
  printText(text);
  return 0;
});

}  // namespace
}  // namespace tsr::tool
