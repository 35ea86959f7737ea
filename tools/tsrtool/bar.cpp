// tsrtool bar: what the query bar of a file's tabs model shows for a text
// at a cursor, after an optional Command-K prefill or header insert.

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "core/query/query_parser.h"
#include "core/tabs/tabs_model.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/document_host.h"

namespace tsr::tool {
namespace {

// Gives one of three JSON shapes: null when nothing is expected, an object holding the message for
// the "other" case, and the bare raw value of the tag for the rest. A reader of the output must
// therefore accept an object as well as a plain value.
OrderedJson unfinishedJson(const std::optional<QueryExpected>& expected) {
  if (!expected) return nullptr;
  if (expected->tag == QueryExpected::Case::other) return OrderedJson{{"other", expected->message}};
  return rawValue(expected->tag);
}

template <typename T>
OrderedJson orNull(const std::optional<T>& value) {
  // Both arms are spelled as OrderedJson because a conditional needs one common type, which T and
  // nullptr may not have.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// C,C,... as integers; the empty text is no column.
std::vector<int64_t> columnList(const std::string& text) {
  std::vector<int64_t> columns;
  if (text.empty()) return columns;
  std::stringstream items(text);
  // An empty item in the middle, as in "1,,2", reaches parseInt as empty text and is refused there
  // as no integer.
  for (std::string item; std::getline(items, item, ',');) columns.push_back(parseInt(item, "--command-k"));
  // getline yields no last item after a closing comma: "1,2," would read as 1 and 2 without
  // complaint, so that comma has to be looked for separately.
  if (text.back() == ',') throw UsageError{"--command-k takes columns C,C,..."};
  return columns;
}

int run(const ParsedArgs& options) {
  if (options.positional.size() != 2) throw UsageError{"bar takes FILE and TEXT"};
  const std::optional<std::string> cursor = options.value("cursor");
  const std::optional<std::string> insert = options.value("insert");
  const std::optional<std::string> commandK = options.value("command-k");
  // Plain values beside the options: g++ 12 takes an optional integer
  // built from a conditional for uninitialised.
  const int64_t position = cursor ? parseInt(*cursor, "--cursor") : 0;
  const int64_t header = insert ? parseInt(*insert, "--insert") : 0;
  // An empty --command-k still counts as given: the list is empty, but the prefill below runs,
  // with no columns selected. The numbers are all parsed before the host opens the file, so a
  // malformed one fails without loading anything.
  const std::vector<int64_t> selected = commandK ? columnList(*commandK) : std::vector<int64_t>();

  const DocumentHost host(options.positional[0], localeOption(options));
  const std::shared_ptr<TabsModel> tabs = TabsModel::make(host.shared());
  // The order matters: the text goes in first so that the cursor has something to stand in, and
  // the prefill and the insert then act on that text and cursor. With both options given, the
  // insert works on what the prefill left.
  tabs->setBarText(options.positional[1]);
  if (cursor) tabs->barCursorMoved(position);
  if (commandK) tabs->commandK(selected);
  if (insert) {
    tabs->barFocused(QueryBarVia::click);
    tabs->insertColumnFromHeader(header);
  }

  const BarCheck check = tabs->barCheck();
  OrderedJson line;
  line["runs"] = check.runs;
  line["error"] = check.error ? OrderedJson{{"message", check.error->message()},
                                            {"range", OrderedJson::array({check.error->range().lowerBound,
                                                                          check.error->range().upperBound})}}
                              : OrderedJson(nullptr);
  line["unfinished"] = unfinishedJson(check.unfinished);
  line["unmatched"] = orNull(check.unmatched);
  line["hint"] = orNull(tabs->barHint());
  line["barUnfinished"] = tabs->barUnfinished();
  line["placeholders"] = tabs->placeholders();
  // Text and cursor are reported only after a prefill or an insert, the steps here that may change
  // them beyond what the caller passed in.
  if (commandK || insert) {
    line["barText"] = tabs->barText();
    line["cursor"] = tabs->barCursor();
    const std::optional<StatusMessage>& status = tabs->actionMessage();
    line["status"] = status ? OrderedJson(status->text) : OrderedJson(nullptr);
  }
  printLine(line);
  // The tabs are closed while the host, declared before them and so destroyed after them, still
  // holds the document.
  tabs->close();
  return 0;
}

const Registrar kBar("bar",
                     "bar FILE 'TEXT' [--cursor N] [--locale L] [--insert COLUMN] [--command-k C,C,...]",
                     [](const Args& args) {
                       return run(parseArgs(args, {.values = {"cursor", "locale", "insert", "command-k"}}));
                     });

}  // namespace
}  // namespace tsr::tool
