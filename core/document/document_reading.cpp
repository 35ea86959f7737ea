#include "core/document/document_reading.h"

#include <exception>
#include <utility>

#include "core/drafts/draft_lookup.h"
#include "core/foundation/app_events.h"
#include "core/platform/bookmark.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// Whether the draft's recorded path names the file, by name or through links.
bool namesTheFile(const DraftInfo& info, const fs::path& url) {
  const fs::path standardized = standardizedPath(url);
  if (info.originalPath == standardized.string()) return true;
  return realPath(fs::path(info.originalPath)) == realPath(standardized);
}

}  // namespace

JournalOutcome readDraftJournal(const Draft& draft) {
  try {
    return Journal::readJournal(draft.journalURL());
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

DraftLookup lookUpDraft(const DraftStore& store, const fs::path& url,
                        const std::optional<DraftID>& requested, bool untitled) {
  try {
    std::optional<Draft> found;
    if (requested) found = draft(store, *requested);
    if (!found) found = draft(store, url);
    if (!found) return std::optional<FoundDraft>();

    FoundDraft result{*found, Date{}, std::nullopt, false, std::nullopt};
    if (!found->info.untitled && !namesTheFile(found->info, url)) {
      try {
        result.draft = store.moved(*found, url, bookmarkData(url));
      } catch (const AppError& error) {
        result.moveFailure = error;
      }
    }
    result.updated = summary(result.draft).updated;
    result.isShell = !untitled && isShell(result.draft.folder);
    if (!result.isShell) result.journal = readDraftJournal(result.draft);
    return std::optional<FoundDraft>(std::move(result));
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

FingerprintRead readFingerprint(const fs::path& path, const std::optional<FileIdentity>& mapped) {
  try {
    FileIdentity hashed;
    Fingerprint fingerprint = Fingerprint::of(path.string(), true, &hashed);
    if (mapped && hashed != *mapped) {
      return AppError::io("the file changed while it was read", "unknown");
    }
    return fingerprint;
  } catch (const CancellationError& cancelled) {
    return cancelled;
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

std::string delimiterWord(uint8_t delimiter) {
  switch (delimiter) {
    case 9: return "tab";
    case 44: return "comma";
    case 59: return "semicolon";
    case 124: return "pipe";
    default: return "other";
  }
}

}  // namespace tsr
