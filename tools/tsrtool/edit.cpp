#include <optional>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/change_summary.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/journal.h"
#include "core/drafts/overlay.h"
#include "core/drafts/replacer.h"
#include "core/foundation/task.h"
#include "core/platform/application_support.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// "A,B[,C]": exactly `count` integers. The edit options are those of convert.
std::vector<int64_t> numbers(const std::string& text, size_t count, const std::string& what) {
  std::vector<int64_t> values;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = i + 1 < count ? text.find(',', at) : std::string::npos;
    if (i + 1 < count && comma == std::string::npos) {
      throw UsageError{what + " needs " + std::to_string(count) + " numbers"};
    }
    values.push_back(parseInt(text.substr(at, comma == std::string::npos ? comma : comma - at), what));
    at = comma + 1;
  }
  return values;
}

struct EditRequest {
  std::string file;
  std::optional<Dialect::Encoding> encoding;
  std::vector<Edit> edits;
  bool replace = false;
};

EditRequest parse(const Args& args) {
  EditRequest request;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--replace") {
      request.replace = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
    const std::string& value = args[++i];
    if (a == "--encoding") {
      request.encoding = Dialect::Encoding::fromRawValue(value);
      if (!request.encoding) throw UsageError{"unknown encoding " + value};
    } else if (a == "--set") {
      const size_t first = value.find(',');
      const size_t second = first == std::string::npos ? first : value.find(',', first + 1);
      if (second == std::string::npos) throw UsageError{"--set takes ROW,COLUMN,VALUE"};
      const auto at = numbers(value.substr(0, second), 2, a);
      request.edits.push_back(Edit::setCells(at[0], at[1], {{value.substr(second + 1)}}));
    } else if (a == "--delete-rows") {
      const auto v = numbers(value, 2, a);
      request.edits.push_back(Edit::deleteRows(IndexSet::range(v[0], v[1])));
    } else if (a == "--insert-rows") {
      const auto v = numbers(value, 2, a);
      request.edits.push_back(Edit::insertRows(v[0], v[1]));
    } else if (a == "--move-rows") {
      const auto v = numbers(value, 3, a);
      request.edits.push_back(Edit::moveRows(v[0], v[1], v[2], false));
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  if (positional.size() != 1) throw UsageError{"edit takes one FILE"};
  request.file = positional[0];
  return request;
}

// The summary line always; with --replace the consent is built from exactly
// what was printed, then the outcome follows on its own line.
const Registrar kEdit(
    "edit",
    "edit FILE [--encoding utf8|utf16LE|utf16BE|windows1252] [--set ROW,COLUMN,VALUE]... "
    "[--delete-rows START,COUNT]... [--insert-rows AT,COUNT]... [--move-rows FROM,COUNT,TO]... "
    "[--replace]",
    [](const Args& args) {
      const EditRequest request = parse(args);
      const Fingerprint fingerprint = Fingerprint::of(request.file);
      const CSVTable table = blockOn(CSVFile::open(request.file)->index(std::nullopt));
      Overlay overlay;
      for (const Edit& edit : request.edits) overlay.apply(edit, table);

      const DraftStore store(DraftsLocation::root(applicationSupportFolder(), false, std::nullopt));
      std::optional<AppError> copyError;
      const Draft draft = store.create(request.file, fingerprint, std::nullopt,
                                       [&](const AppError& error) { copyError = error; });
      const Journal journal(draft);
      for (const Edit& edit : request.edits) journal.append(edit);

      const ChangeSummary changes = summary(overlay);
      const std::string digest = editsDigest(overlay);
      printLine(OrderedJson{{"draft", draft.info.id.raw()},
                            {"summary", changes.toJson()},
                            {"digest", digest}});
      if (copyError) printError(*copyError);
      if (!request.replace) return 0;

      const ReplaceConsent consent{fingerprint, changes, request.encoding, digest};
      const std::optional<std::string> flushFailure =
          Replacer::replace(request.file, table, overlay, consent, store, draft.info.id);
      OrderedJson outcome{{"replaced", true}};
      if (flushFailure) outcome["folderFlushFailed"] = *flushFailure;
      printLine(outcome);
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
