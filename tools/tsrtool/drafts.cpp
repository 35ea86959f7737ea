#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/platform/application_support.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

const Registrar kFingerprint("fingerprint", "fingerprint FILE", [](const Args& args) {
  Options options(args);
  if (options.positional.size() != 1 || !options.flags.empty() || !options.values.empty()) {
    throw UsageError{"fingerprint takes one FILE"};
  }
  Fingerprint print = Fingerprint::of(options.positional[0]);
  printLine(OrderedJson{{"size", print.size},
                        {"modified", print.modified.secondsSinceReferenceDate},
                        {"sha256", print.sha256}});
  return 0;
});

// The draft line comes first; a failed base copy follows it as an error line,
// since the draft exists without its copy.
const Registrar kDraft("draft", "draft create FILE", [](const Args& args) {
  Options options(args);
  if (options.positional.size() != 2 || options.positional[0] != "create" ||
      !options.flags.empty() || !options.values.empty()) {
    throw UsageError{"draft takes create and one FILE"};
  }
  const std::string& file = options.positional[1];
  DraftStore store(DraftsLocation::root(applicationSupportFolder(), false, std::nullopt));
  Fingerprint print = Fingerprint::of(file);
  std::optional<AppError> copyError;
  Draft draft = store.create(file, print, std::nullopt,
                             [&](const AppError& error) { copyError = error; });
  printLine(OrderedJson{{"id", draft.info.id.raw()}, {"folder", draft.folder.string()}});
  return copyError ? printError(*copyError) : 0;
});

}  // namespace
}  // namespace tsr::tool
