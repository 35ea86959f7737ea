#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/csv/dialect.h"
#include "core/drafts/change_summary.h"
#include "core/drafts/draft_info.h"
#include "core/drafts/fingerprint.h"

namespace tsr {

class CSVTable;
class DraftStore;
class Overlay;

// What the user confirmed on the Replace sheet.
struct ReplaceConsent {
  Fingerprint fingerprintSeen;  // the original while the user reviewed
  ChangeSummary summarySeen;    // the counts the user was shown
  std::optional<Dialect::Encoding> encoding;  // absent: the file's own
  std::optional<std::string> editsDigest;     // absent: no digest check

  bool operator==(const ReplaceConsent&) const = default;
};

// Writes the edited table over the original, only while the original is
// provably the reviewed one and the edits are the reviewed ones.
namespace Replacer {

// When the original's digest is taken: before the new file is written (each
// step waits for the one before), or beside it on a thread of its own, so that
// a replace costs about the longer of the two rather than their sum.
enum class Hashing { beforeWriting, whileWriting };

// Checks identity, fingerprint, summary and digest, writes the new file in a
// replacement folder beside the original (the target of a link, which stays a
// link), swaps it in atomically with the original's mode and owner, and drops
// the draft's edits. An original that is not a regular file is refused
// untouched (posix_EISDIR, posix_ENODEV). Throws AppError (originalChanged,
// consentStale, or the io error of the failed step) when the original was
// not replaced, or was replaced but not synced; the original is then whole
// and either untouched or the new file. Answers the cause of a failed folder
// flush after a done replace, else nothing. No replacement folder outlives
// the call.
//
// Whatever the hashing, the outcome is the one of the steps in order: a
// fingerprint that cannot be taken comes first, then a changed original,
// then a stale consent, then the writer's or the new file's failure; and the
// swap waits for a matching digest. While writing, an original whose size or
// date already differs from the consent's is refused without waiting for its
// digest.
[[nodiscard]] std::optional<std::string> replace(const std::filesystem::path& original, const CSVTable& table,
                                   const Overlay& overlay, const ReplaceConsent& consent,
                                   const DraftStore& store, const DraftID& draft,
                                   Hashing hashing = Hashing::whileWriting);

}  // namespace Replacer
}  // namespace tsr
