#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/drafts/draft.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/date.h"

namespace tsr {

// A draft as the drafts list shows it.
struct DraftSummary {
  DraftInfo info;
  int64_t changeCount = 0;  // newline bytes in the journal
  Date updated;             // last activity
  int64_t tabCount = 0;     // saved result tabs
  bool isShell = false;     // result tabs or history, no journal
  std::filesystem::path folder;

  bool operator==(const DraftSummary&) const = default;
};

// The store's operations that read the drafts folder and take drafts away.
// They keep no state and take no lock; they run on the caller's thread. Every
// failure is logged and thrown as AppError.

// Every readable draft under the root, in listing order: folders named by a
// UUID whose base.json decodes. Throws when the root cannot be listed.
std::vector<Draft> drafts(const DraftStore& store);
// The one with the latest `created`; the first of equal ones.
std::optional<Draft> newest(const std::vector<Draft>& drafts);

// The draft of the id, preferring the one in the folder named by it.
std::optional<Draft> draft(const DraftStore& store, const DraftID& id);
// The draft of a file: by its recorded path, else by its bookmark.
std::optional<Draft> draft(const DraftStore& store, const std::filesystem::path& file);

// Every draft, latest activity first, equal ones by id text.
std::vector<DraftSummary> list(const DraftStore& store);
DraftSummary summary(const Draft& draft);
bool isShell(const std::filesystem::path& folder);
int64_t tabCount(const std::filesystem::path& folder);
bool isInTrash(const std::filesystem::path& path);

// Removes the draft folder with everything in it, never following a link: a
// folder that is a link is unlinked itself. Refuses a folder that is not a
// UUID-named entry of the root. A folder already gone is no error.
void deleteDraft(const DraftStore& store, const Draft& draft);
void deleteDraft(const DraftStore& store, const DraftID& id);

// After the edits were saved into the original: keeps base.json, tabs.json,
// history.json and tabs and removes everything else; a draft with neither
// tabs.json nor history.json is deleted whole (then nothing is returned).
std::optional<Draft> dropEdits(const DraftStore& store, const Draft& draft);
void dropEdits(const DraftStore& store, const DraftID& id);

}  // namespace tsr
