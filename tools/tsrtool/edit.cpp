/*
 * Applies the edits given on the command line to a CSV file by way of a new draft and, with
 * --replace, writes them over the file. The edits go two ways: into an overlay on the indexed
 * table, which yields the summary and the digest, and into the draft's journal. The draft is made
 * in either case, so a run without --replace leaves the edits there.
 */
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
  const ParsedArgs parsed = parseArgs(args, withEditOptions({.flags = {"replace"}}));
  if (parsed.positional.size() != 1) throw UsageError{"edit takes one FILE"};
  return EditRequest{parsed.positional[0], editOptions(parsed), parsed.flag("replace")};
}

// The summary line always; with --replace the consent is built from exactly
// what was printed, then the outcome follows on its own line.
const Registrar kEdit(
    "edit",
    std::string("edit FILE ") + kEditOptionsUsage + " [--replace]",
    [](const Args& args) {
      const EditRequest request = parse(args);
      // Taken before the file is indexed and used for both the draft and the consent, so both
      // speak of the file as it was before this run read it.
      const Fingerprint fingerprint = Fingerprint::of(request.file);
      const CSVTable table = blockOn(CSVFile::open(request.file)->index(std::nullopt));
      Overlay overlay;
      // Every edit is applied before the draft is made, so one that throws here leaves no draft.
      // The journal later gets the edits in the same order.
      for (const Edit& edit : request.options.edits) overlay.apply(edit, table);

      const DraftStore store = defaultDraftStore();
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
      // A returned text means the folder flush failed after the replacement, so replaced stays
      // true. A replacement that throws never reaches this line.
      if (flushFailure) outcome["folderFlushFailed"] = *flushFailure;
      printLine(outcome);
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
