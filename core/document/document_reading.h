#pragma once

// The parts of reading a document's file that run off the main thread on
// copies, and the figures its reports carry. The document's own steps (start,
// load task, apply) are DocumentModel members beside them in
// document_reading.cpp.

#include <chrono>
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
#include "core/document/journal_replay.h"
#include "core/drafts/journal.h"
#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/date.h"

namespace tsr {

// Which reports a read sends: "file_opened" and "file_indexed" (opened),
// "sheet_pasted" (pasted), or none (reloaded: a draft choice, a result tab).
enum class ReadReport { opened, pasted, reloaded };

// What follows the index: installing the table only; also looking the draft
// up and reading the saved view beside the index, then restoring both; or
// replaying the current draft's journal over the new table.
enum class AfterIndex { nothing, restoreDraft, replayDraft };

// One read in flight, made by the start step and carried by its load task.
struct Reading {
  std::shared_ptr<const CSVFile> file;
  int64_t generation = 0;  // the document's generation once this read raised it
  std::chrono::steady_clock::time_point started;
  ReadReport report = ReadReport::opened;
  AfterIndex after = AfterIndex::nothing;
  // The layout the document showed before it wrote this file itself: the
  // file is read back in it, not in what a fresh sniff makes of it.
  std::optional<HeaderLayout> shown;
};

// A draft's journal as read, or why it could not be read.
using JournalOutcome = std::variant<JournalRead, AppError>;

// Reads journal.jsonl of the draft (setting aside lines that do not decode,
// as Journal::readJournal does). Never throws.
JournalOutcome readDraftJournal(const Draft& draft);

// A replay the apply step will make, with what it is made from: the table as
// the apply step installs it, the journal read (owned by the load task that
// waits for the replay), the draft's base layout.
struct ReplayPlan {
  CSVTable table;
  const JournalRead* journal = nullptr;
  HeaderLayout base;
  bool grow = false;  // an untitled sheet grows to fit its edits
  std::optional<int64_t> savedLines;
};

// A journal read for the draft it belongs to.
struct DraftJournal {
  Draft draft;
  JournalOutcome journal;
};

// What the draft lookup found: the draft (re-pointed at the file when the
// file had moved), when it last changed, and why re-pointing failed if it did
// (the draft is then the one found). Beside them, read in the same
// background step so that decoding stays off the main thread: whether the
// folder is a shell, and the journal of a draft that is not one.
struct FoundDraft {
  Draft draft;
  Date updated;
  std::optional<AppError> moveFailure;
  bool isShell = false;
  std::optional<JournalOutcome> journal;
};

// The lookup's answer: a draft, nothing found, or the error that ended it.
using DraftLookup = std::variant<std::optional<FoundDraft>, AppError>;

// The fingerprint read's answer. Cancelled is a read the load gave up on.
using FingerprintRead = std::variant<Fingerprint, AppError, CancellationError>;

// The draft of the file, by the requested id first, else by the file's path
// or bookmark; a draft made for a file that has since moved is re-pointed at
// it. The journal is read unless the folder is a shell of a named file (an
// untitled sheet's folder is never taken as one). Never throws.
DraftLookup lookUpDraft(const DraftStore& store, const std::filesystem::path& url,
                        const std::optional<DraftID>& requested, bool untitled);

// The fingerprint of the file at `path`, checked against the file that was
// mapped (`mapped`, when the bytes came from a mapping): a fingerprint of
// another file, or of the same file with another size or date, is of bytes
// the table was not read from, and counts as failed. Never throws.
FingerprintRead readFingerprint(const std::filesystem::path& path,
                                const std::optional<FileIdentity>& mapped);

// "tab", "comma", "semicolon", "pipe" or "other".
std::string delimiterWord(uint8_t delimiter);

}  // namespace tsr
