#include "core/drafts/draft_lookup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/platform/file_io.h"
#include "core/platform/file_error.h"
#include "core/platform/file_manager.h"
#include "core/platform/whole_file.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/foundation/json.h"
#include "core/platform/folder_listing.h"
#include "core/platform/system_calls.h"
#include "core/platform/uuid.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kKeepSet = {"base.json", "tabs.json", "history.json",
                                                      "tabs"};

bool standsAt(const fs::path& path) {
  struct stat st {};
  return systemCalls().lstat(path.c_str(), &st) == 0;
}

std::optional<Date> modified(const fs::path& path) {
  struct stat st {};
  if (systemCalls().stat(path.c_str(), &st) != 0) return std::nullopt;
  return Date::fromTimespec(st.st_mtim);
}

int openFolder(const fs::path& path, int flags = 0) {
  return systemCalls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
}

// The checks that delete and dropEdits by id share; the draft to act on, or
// nothing when no draft has the id.
std::optional<Draft> draftOfId(const DraftStore& store, const DraftID& id, const char* owner) {
  if (!isUUIDString(id.raw())) {
    Log::logg(std::string(owner) + ": refused an id that is not a UUID");
    throw AppError::draftCorrupt("draft id is not a UUID");
  }
  std::vector<Draft> kept;
  for (Draft& draft : drafts(store)) {
    if (draft.info.id.raw() == id.raw()) kept.push_back(std::move(draft));
  }
  if (kept.empty()) return std::nullopt;
  for (const Draft& draft : kept) {
    if (draft.folder.filename().string() != id.raw()) {
      Log::logg(std::string(owner) +
                ": refused an id that a draft holds under another folder name");
      throw AppError::draftCorrupt("draft id held under another folder name");
    }
  }
  return kept.front();
}

}  // namespace

std::vector<Draft> drafts(const DraftStore& store) {
  const fs::path& root = store.root();
  std::vector<Draft> result;
  int rootFd = openFolder(root);
  if (rootFd < 0 && errno == ENOENT && !standsAt(root)) return result;
  std::vector<std::string> names;
  int error = rootFd < 0 ? errno : listFolderAt(rootFd, names);
  if (rootFd >= 0) systemCalls().close(rootFd);
  if (error) {
    throw loggedIOError("DraftStore: listing the drafts folder failed",
                        fileManagerError(error, true));
  }
  for (const std::string& name : names) {
    if (!isUUIDString(name)) continue;
    const fs::path folder = root / name;
    std::string bytes;
    if (readWhole(folder / "base.json", bytes) != 0) {
      Log::logg("DraftStore: " + name + " has no readable base.json");
      continue;
    }
    std::optional<DraftInfo> info = DraftInfo::decode(bytes);
    if (!info) {
      Log::logg("DraftStore: " + name +
                "/base.json does not decode: the data is not a draft record");
      continue;
    }
    result.push_back(Draft{std::move(*info), folder});
  }
  return result;
}

std::optional<Draft> newest(const std::vector<Draft>& drafts) {
  const Draft* pick = nullptr;
  for (const Draft& draft : drafts) {
    if (pick == nullptr || draft.info.created > pick->info.created) pick = &draft;
  }
  if (pick == nullptr) return std::nullopt;
  return *pick;
}

std::optional<Draft> draft(const DraftStore& store, const DraftID& id) {
  std::optional<Draft> first;
  for (Draft& candidate : drafts(store)) {
    if (candidate.info.id.raw() != id.raw()) continue;
    if (candidate.folder.filename().string() == id.raw()) return candidate;
    if (!first) first = std::move(candidate);
  }
  return first;
}

std::optional<Draft> draft(const DraftStore& store, const fs::path& file) {
  std::vector<Draft> all = drafts(store);
  const std::string path = standardizedPath(file).string();
  std::vector<Draft> kept;
  for (const Draft& candidate : all) {
    if (candidate.info.originalPath == path) kept.push_back(candidate);
  }
  if (!kept.empty()) return newest(kept);

  const fs::path target = realPath(file);
  for (const Draft& candidate : all) {
    if (candidate.info.untitled || !candidate.info.bookmark) continue;
    std::optional<fs::path> resolved = resolveBookmark(*candidate.info.bookmark);
    if (!resolved || isInTrash(*resolved)) continue;
    if (realPath(*resolved) == target) kept.push_back(candidate);
  }
  return newest(kept);
}

DraftSummary summary(const Draft& draft) {
  DraftSummary result;
  result.info = draft.info;
  result.folder = draft.folder;
  std::string journal;
  if (readWhole(draft.journalURL(), journal) == 0) {
    result.changeCount = std::count(journal.begin(), journal.end(), '\n');
  }
  result.updated = draft.info.created;
  if (result.changeCount > 0) {
    if (auto date = modified(draft.journalURL())) result.updated = *date;
  }
  if (auto date = modified(draft.folder / "tabs.json"); date && *date > result.updated) {
    result.updated = *date;
  }
  result.tabCount = tabCount(draft.folder);
  result.isShell = isShell(draft.folder);
  return result;
}

bool isShell(const fs::path& folder) {
  return !standsAt(folder / "journal.jsonl") &&
         (standsAt(folder / "tabs.json") || standsAt(folder / "history.json"));
}

int64_t tabCount(const fs::path& folder) {
  std::string bytes;
  if (readWhole(folder / "tabs.json", bytes) != 0) return 0;
  std::optional<Json> json = parseJson(bytes);
  if (!json || !json->is_object()) return 0;
  auto tabs = json->find("tabs");
  if (tabs == json->end() || !tabs->is_array()) return 0;
  return static_cast<int64_t>(tabs->size());
}

bool isInTrash(const fs::path& path) {
  for (const fs::path& component : standardizedPath(path)) {
    if (component == ".Trash" || component == ".Trashes") return true;
  }
  return false;
}

std::vector<DraftSummary> list(const DraftStore& store) {
  std::vector<DraftSummary> result;
  for (const Draft& draft : drafts(store)) result.push_back(summary(draft));
  std::stable_sort(result.begin(), result.end(), [](const DraftSummary& a, const DraftSummary& b) {
    if (a.updated != b.updated) return a.updated > b.updated;
    return a.info.id.raw() < b.info.id.raw();
  });
  return result;
}

void deleteDraft(const DraftStore& store, const Draft& draft) {
  const fs::path folder = standardizedPath(draft.folder);
  const std::string name = folder.filename().string();
  if (folder.parent_path() != standardizedPath(store.root()) || !isUUIDString(name)) {
    Log::logg("DraftStore.delete: refused a folder outside the drafts root");
    throw AppError::draftCorrupt("draft folder outside the root");
  }
  int rootFd = openFolder(folder.parent_path());
  if (rootFd < 0) {
    if (errno == ENOENT) return;
    throw loggedIOError("DraftStore.delete " + name, fileManagerError(errno, false));
  }
  if (!standsAt(folder)) {
    systemCalls().close(rootFd);
    return;
  }
  int error = removeEntryAt(rootFd, name);
  systemCalls().close(rootFd);
  if (error) throw loggedIOError("DraftStore.delete " + name, fileManagerError(error, false));
  FileIO::trace("delete:draft");
}

void deleteDraft(const DraftStore& store, const DraftID& id) {
  if (auto found = draftOfId(store, id, "DraftStore.delete")) deleteDraft(store, *found);
}

std::optional<Draft> dropEdits(const DraftStore& store, const Draft& draft) {
  if (!standsAt(draft.folder / "tabs.json") && !standsAt(draft.folder / "history.json")) {
    deleteDraft(store, draft);
    return std::nullopt;
  }
  // The folder itself is never followed through a link.
  int fd = openFolder(draft.folder, O_NOFOLLOW);
  std::vector<std::string> names;
  int error = fd < 0 ? errno : listFolderAt(fd, names);
  for (const std::string& name : names) {
    if (error) break;
    if (std::find(kKeepSet.begin(), kKeepSet.end(), name) != kKeepSet.end()) continue;
    error = removeEntryAt(fd, name);
  }
  if (fd >= 0) systemCalls().close(fd);
  if (error) throw loggedIOError("DraftStore.dropEdits", fileManagerError(error, false));
  FileIO::trace("delete:draft");
  return draft;
}

void dropEdits(const DraftStore& store, const DraftID& id) {
  if (auto found = draftOfId(store, id, "DraftStore.dropEdits")) dropEdits(store, *found);
}

}  // namespace tsr
