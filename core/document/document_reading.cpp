#include "core/document/document_reading.h"

#include <exception>
#include <utility>

#include "core/drafts/draft_lookup.h"
#include "core/platform/bookmark.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// Whether the draft's recorded path names the file, by name or through links.
bool namesTheFile(const DraftInfo& info, const fs::path& url) {
  const fs::path standardized = standardizedPath(url);
  if (info.originalPath == standardized.string()) return true;
  return canonicalPath(fs::path(info.originalPath)) == canonicalPath(standardized);
}

}  // namespace

DraftLookup lookUpDraft(const DraftStore& store, const fs::path& url,
                        const std::optional<DraftID>& requested) {
  try {
    std::optional<Draft> found;
    if (requested) found = draft(store, *requested);
    if (!found) found = draft(store, url);
    if (!found) return std::optional<FoundDraft>();

    FoundDraft result{*found, Date{}, std::nullopt};
    if (!found->info.untitled && !namesTheFile(found->info, url)) {
      try {
        result.draft = store.moved(*found, url, bookmarkData(url));
      } catch (const AppError& error) {
        result.moveFailure = error;
      }
    }
    result.updated = summary(result.draft).updated;
    return std::optional<FoundDraft>(std::move(result));
  } catch (const AppError& error) {
    return error;
  } catch (const std::exception& error) {
    return AppError::io(error.what(), "unknown");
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
  } catch (const AppError& error) {
    return error;
  } catch (const std::exception& error) {
    return AppError::io(error.what(), "unknown");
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
