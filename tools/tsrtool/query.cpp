/*
 * Runs queries over a table file, or only parses a query text, and prints the result as JSON
 * lines. A run opens the file, turns its document into the original table, runs each --tab text in
 * turn and then the main text, which can draw on those tabs. Rows come out first, one line each,
 * and a summary line closes the output. The first query that fails ends the run with an error line
 * and exit code 1. Analysis needs no file and returns 0 even for a text that does not parse.
 */
#include "core/query/query.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/csv/column_type.h"
#include "core/foundation/json.h"
#include "core/foundation/overloaded.h"
#include "core/foundation/task.h"
#include "core/query/parsed_query.h"
#include "core/query/query_analysis.h"
#include "core/query/query_bar.h"
#include "core/query/query_engine.h"
#include "core/query/query_table.h"
#include "core/query/query_wire.h"
#include "core/query/quick_parser.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/document_host.h"

namespace tsr::tool {
namespace {

OrderedJson rangeJson(const QueryRange& range) {
  return OrderedJson::array({range.lowerBound, range.upperBound});
}

int analyse(const std::string& text) {
  const QueryAnalysis analysis = QueryAnalysis::of(text);
  OrderedJson line;
  // Gathered here but added to the line near the end, since OrderedJson keeps keys in the order
  // they are inserted. It stays an empty array when the text does not parse.
  OrderedJson operations = OrderedJson::array();
  if (const auto* parsed = std::get_if<ParsedQuery>(&analysis.result)) {
    line["result"] = "parsed";
    line["message"] = nullptr;
    line["range"] = nullptr;
    for (const std::string& operation :
         QueryWire::operations(*parsed, [](const WrittenName& name) { return name.text; })) {
      operations.push_back(operation);
    }
  } else {
    const ParseFailure& failure = std::get<ParseFailure>(analysis.result);
    if (const auto* invalid = std::get_if<ParseFailure::Invalid>(&failure.reason)) {
      line["result"] = "invalid";
      line["message"] = invalid->error.message();
      line["range"] = rangeJson(invalid->error.range());
    } else {
      // Without a table there is no example to offer.
      line["result"] = "not_yet";
      line["message"] = "TsR cannot read that yet.";
      line["range"] = rangeJson(std::get<ParseFailure::NotYet>(failure.reason).range);
    }
  }
  // Independent of the result above: both a parsed text and a failed one can carry what is still
  // expected.
  if (analysis.unfinished) {
    const QueryExpected& expected = *analysis.unfinished;
    line["unfinished"] = OrderedJson{
        {"expected", rawValue(expected.tag)},
        {"message", expected.tag == QueryExpected::Case::other ? OrderedJson(expected.message) : OrderedJson(nullptr)}};
  } else {
    line["unfinished"] = nullptr;
  }
  OrderedJson names = OrderedJson::array();
  for (const WrittenName& name : analysis.names) {
    // Each name is a triple of text, lower bound and upper bound, flat rather than with a nested
    // range.
    names.push_back(OrderedJson::array({name.text, name.range.lowerBound, name.range.upperBound}));
  }
  line["names"] = std::move(names);
  if (analysis.from) {
    line["from"] = std::visit(Overloaded{[](const QuerySource::Number& n) { return OrderedJson{{"number", n.value}}; },
                                         [](const QuerySource::Name& n) { return OrderedJson{{"name", n.text}}; }},
                              analysis.from->source.value);
  } else {
    line["from"] = nullptr;
  }
  line["operations"] = std::move(operations);
  printLine(line);
  return 0;
}

using Outcome = std::variant<QueryResult, QueryError>;

// The text as the query bar runs it, and the query text that ran.
std::pair<std::string, Outcome> runAsTheBar(const std::string& text, const QueryTable& original,
                                            const std::vector<QueryTab>& tabs) {
  // The task stays in a named local so that it lives until blockOn has taken its result.
  const Task<QueryBar::Run> running = QueryBar::run(text, original, tabs);
  QueryBar::Run ran = blockOn(running);
  return {std::move(ran.query), std::move(ran.outcome)};
}

// A failing --tab query names its tab by number (the first --tab is tab 1).
int failed(const QueryError& error, std::optional<int64_t> tab = std::nullopt) {
  OrderedJson line{{"error", "query"}, {"message", error.message()}, {"range", rangeJson(error.range())}};
  if (tab) line["tab"] = *tab;
  printLine(line);
  return 1;
}

int run(const ParsedArgs& options) {
  if (options.positional.size() != 2) throw UsageError{"query takes FILE and TEXT"};
  const icu::Locale locale = localeOption(options);
  const DocumentHost host(options.positional[0], locale);
  const QueryTable original = queryTable(host.document());

  std::vector<QueryTab> tabs;
  // Each tab query sees the original and the tabs before it, never itself or a later one. With two
  // --tab texts, the second runs against a list holding tab 1 and becomes tab 2; if it fails, the
  // error line says "tab": 2 and the main text is not run.
  for (const auto& [name, text] : options.values) {
    // The values also hold --locale, which is no query.
    if (name != "tab") continue;
    auto [query, outcome] = runAsTheBar(text, original, tabs);
    // Since a failure returns at once, no number is skipped, and the count of finished tabs plus
    // one is the position among the --tab options.
    const int64_t number = static_cast<int64_t>(tabs.size()) + 1;
    if (auto* error = std::get_if<QueryError>(&outcome)) return failed(*error, number);
    // Only the table is kept from a tab's result; its query text and operations are dropped.
    tabs.push_back(QueryTab{number, std::nullopt,
                            std::get<QueryResult>(std::move(outcome)).table});
  }

  // The time covers the main query alone, not opening the file, running the tabs or printing. The
  // steady clock keeps a change of the system time out of it.
  const auto start = std::chrono::steady_clock::now();
  auto [query, outcome] = runAsTheBar(options.positional[1], original, tabs);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (auto* error = std::get_if<QueryError>(&outcome)) return failed(*error);
  // Refers into outcome, which must stay alive and unmoved until the summary is printed.
  const QueryResult& result = std::get<QueryResult>(outcome);
  const QueryTable& table = result.table;

  std::string lines;
  if (!options.flag("no-rows")) {
    const int64_t rows = table.rowCount();
    for (int64_t row = 0; row < rows; ++row) {
      OrderedJson cells = table.rowCells(row);
      // A result with a row list maps its own positions to rows of the snapshot: with rows {4, 9},
      // result row 1 is printed as "row": 9. Without a list the two numbers are the same. The list
      // is indexed unchecked, so it needs an entry for each of the rowCount rows.
      const int64_t snapshotRow = table.rows ? (*table.rows)[static_cast<size_t>(row)] : row;
      (lines += dumpJson(OrderedJson{{"row", snapshotRow}, {"cells", std::move(cells)}})) += '\n';
      // Large results go out in pieces rather than as one text.
      if (lines.size() >= (1 << 20)) {
        // The size is tested after a whole row, so a piece ends at a newline and can exceed
        // 1,048,576 bytes by part of its last row.
        printText(lines);
        lines.clear();
      }
    }
  }
  OrderedJson types = OrderedJson::array();
  for (const ColumnType type : table.columnTypes) types.push_back(std::string(rawValue(type)));
  OrderedJson operations = OrderedJson::array();
  for (const std::string& operation : result.operations) operations.push_back(operation);
  (lines += dumpJson(OrderedJson{{"query", query},
                                 {"columns", *table.columnNames},
                                 {"types", std::move(types)},
                                 {"rowCount", table.rowCount()},
                                 {"operations", std::move(operations)},
                                 {"ms", ms}})) += '\n';
  // Sends the rows left over from the last piece together with the summary, which is therefore the
  // last line, and the only one under --no-rows.
  printText(lines);
  return 0;
}

const Registrar kQuery("query",
                       "query FILE 'TEXT' [--locale L] [--tab 'TEXT']... [--no-rows] | query --analyse 'TEXT'",
                       [](const Args& args) {
                         const ParsedArgs options =
                             parseArgs(args, {.flags = {"analyse", "no-rows"}, .values = {"locale"}, .repeated = {"tab"}});
                         if (options.flag("analyse")) {
                           // Analysis would ignore --no-rows, --locale and --tab, so their
                           // presence is a usage error rather than silently accepted.
                           if (options.positional.size() != 1 || options.flags.size() != 1 || !options.values.empty()) {
                             throw UsageError{"query --analyse takes TEXT alone"};
                           }
                           return analyse(options.positional[0]);
                         }
                         return run(options);
                       });

}  // namespace
}  // namespace tsr::tool
