#include <exception>
#include <filesystem>
#include <optional>

#include "core/document/document_model.h"
#include "core/foundation/app_events.h"

namespace tsr {

std::optional<std::filesystem::path> DocumentModel::resultTabsFolder() {
  assertOnMain();
  if (draft_.current()) return draft_.current()->folder;
  if (draft_.shell()) return draft_.shell()->folder;
  if (identity_.isUntitled() || identity_.isEmptySheet() || lifecycle_.isClosed()) return std::nullopt;
  // Until the read has looked for the file's draft, a shell made now would be
  // a second folder of the file, and the newest wins the next lookup: the
  // draft's edits would vanish from view.
  if (phase_.kind() != DocumentPhase::Case::indexed) return std::nullopt;
  // A file whose fingerprint could not be read gets a record that matches
  // no file: size 0, 1970, no digest.
  settleBaseFingerprint();
  const Fingerprint fingerprint =
      draft_.baseFingerprint() ? *draft_.baseFingerprint() : Fingerprint{0, Date::fromUnix(0), ""};
  const DraftID id = DraftID::make();
  Draft made{fileDraftRecord(id, fingerprint), services_.store.root() / id.raw()};
  try {
    services_.store.writeInfo(made.info, made.folder);
  } catch (...) {
    reportFailure(asAppError(std::current_exception()), "draft_write_failed",
                  "the result tabs' draft folder");
    return std::nullopt;
  }
  draft_.setShell(std::move(made));
  return draft_.shell()->folder;
}

std::optional<DraftID> DocumentModel::fileDraftID() const {
  assertOnMain();
  if (draft_.current()) return draft_.current()->info.id;
  if (draft_.shell()) return draft_.shell()->info.id;
  return std::nullopt;
}

}  // namespace tsr
