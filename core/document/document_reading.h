#pragma once

// The parts of reading a document's file that run off the main thread on
// copies, and the figures its reports carry. The document's own steps (start,
// load task, apply) are DocumentModel members beside them in
// document_reading.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/draft.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/date.h"

namespace tsr {

// What the draft lookup found: the draft (re-pointed at the file when the
// file had moved), when it last changed, and why re-pointing failed if it did
// (the draft is then the one found).
struct FoundDraft {
  Draft draft;
  Date updated;
  std::optional<AppError> moveFailure;
};

// The lookup's answer: a draft, nothing found, or the error that ended it.
using DraftLookup = std::variant<std::optional<FoundDraft>, AppError>;

// The fingerprint read's answer. Cancelled is a read the load gave up on.
using FingerprintRead = std::variant<Fingerprint, AppError, CancellationError>;

// The draft of the file, by the requested id first, else by the file's path
// or bookmark; a draft made for a file that has since moved is re-pointed at
// it. Never throws.
DraftLookup lookUpDraft(const DraftStore& store, const std::filesystem::path& url,
                        const std::optional<DraftID>& requested);

// The fingerprint of the file at `path`, checked against the file that was
// mapped (`mapped`, when the bytes came from a mapping): a fingerprint of
// another file, or of the same file with another size or date, is of bytes
// the table was not read from, and counts as failed. Never throws.
FingerprintRead readFingerprint(const std::filesystem::path& path,
                                const std::optional<FileIdentity>& mapped);

// "tab", "comma", "semicolon", "pipe" or "other".
std::string delimiterWord(uint8_t delimiter);

}  // namespace tsr
