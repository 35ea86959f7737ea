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
#include "tools/tsrtool/edit_options.h"

namespace tsr::tool {
namespace {

struct EditRequest {
  std::string file;
  EditOptions options;
  bool replace = false;
};

EditRequest parse(const Args& args) {
  EditRequest request;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--replace") {
      request.replace = true;
    } else if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
    } else if (!takeEditOption(args, i, request.options)) {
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
    std::string("edit FILE ") + kEditOptionsUsage + " [--replace]",
    [](const Args& args) {
      const EditRequest request = parse(args);
      const Fingerprint fingerprint = Fingerprint::of(request.file);
      const CSVTable table = blockOn(CSVFile::open(request.file)->index(std::nullopt));
      Overlay overlay;
      for (const Edit& edit : request.options.edits) overlay.apply(edit, table);

      const DraftStore store(DraftsLocation::root(applicationSupportFolder(), false, std::nullopt));
      std::optional<AppError> copyError;
      const Draft draft = store.create(request.file, fingerprint, std::nullopt,
                                       [&](const AppError& error) { copyError = error; });
      const Journal journal(draft);
      for (const Edit& edit : request.options.edits) journal.append(edit);

      const ChangeSummary changes = summary(overlay);
      const std::string digest = editsDigest(overlay);
      printLine(OrderedJson{{"draft", draft.info.id.raw()},
                            {"summary", changes.toJson()},
                            {"digest", digest}});
      if (copyError) printError(*copyError);
      if (!request.replace) return 0;

      const ReplaceConsent consent{fingerprint, changes, request.options.encoding, digest};
      const std::optional<std::string> flushFailure =
          Replacer::replace(request.file, table, overlay, consent, store, draft.info.id);
      OrderedJson outcome{{"replaced", true}};
      if (flushFailure) outcome["folderFlushFailed"] = *flushFailure;
      printLine(outcome);
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
