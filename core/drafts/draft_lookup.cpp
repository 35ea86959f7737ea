/*
 * Finds, summarises and removes drafts by reading the folders under the store's root. drafts()
 * lists that root and decodes the base.json records afresh, and the lookups by id or file, the
 * listing and the deletions by id start from its result, so nothing here is cached between calls.
 * Removal goes through removeDraftContents, which orders its steps so that an interrupted one can
 * be repeated. The system calls report through errno, which has to be read before another call can
 * change it.
 */
#include "core/drafts/draft_lookup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/platform/application_support.h"
#include "core/platform/file_io.h"
#include "core/platform/file_error.h"
#include "core/platform/file_manager.h"
#include "core/platform/whole_file.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/foundation/json.h"
#include "core/platform/folder_listing.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"
#include "core/platform/uuid.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kKeepSet = {"base.json", "tabs.json", "history.json",
                                                      "tabs"};

// lstat does not follow links, so a link whose target is gone still stands. A failure of another
// kind than absence also answers false.
bool standsAt(const fs::path& path) {
  struct stat st {};
  return systemCalls().lstat(path.c_str(), &st) == 0;
}

// Newline bytes, sixteen at a time: a listing reads every journal whole, so
// this loop bounds it. Byte lanes count up to 255 before they are summed.
int64_t countNewlines(std::string_view bytes) {
  using Lanes = unsigned char __attribute__((vector_size(16)));
  const Lanes newline = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                         '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
  const char* at = bytes.data();
  size_t left = bytes.size();
  int64_t total = 0;
  while (left >= sizeof(Lanes)) {
    Lanes counts = {};
    // A round adds at most one to a lane, so 255 rounds fit an unsigned byte and a 256th could
    // wrap it to 0. For 5,000 bytes the 312 blocks go as 255 and 57, and the last 8 bytes are left
    // to std::count.
    for (size_t round = std::min<size_t>(left / sizeof(Lanes), 255); round > 0; --round) {
      Lanes block;
      std::memcpy(&block, at, sizeof block);
      counts -= reinterpret_cast<Lanes>(block == newline);  // a match is all ones: -1
      at += sizeof block;
      left -= sizeof block;
    }
    for (size_t lane = 0; lane < sizeof(Lanes); ++lane) total += counts[lane];
  }
  return total + std::count(at, at + left, '\n');
}

// What a listing needs of a journal, from one open: the newline bytes, read
// in blocks so that a long journal never sits in memory whole (0 when it
// cannot be read, so a listing never fails on one draft), and its date.
struct JournalFacts {
  // True even when the read fails later, since summary needs to know whether the journal stands,
  // not what it holds.
  bool opened = false;
  int64_t lines = 0;
  std::optional<Date> modified;
};

JournalFacts journalFacts(const fs::path& journal) {
  JournalFacts facts;
  UniqueFd fd(systemCalls().open(journal.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return facts;
  facts.opened = true;
  struct stat st {};
  if (systemCalls().fstat(fd.get(), &st) == 0) {
    facts.modified = Date::fromTimespec(st.st_mtim);
    if (st.st_size == 0) return facts;
  }
  int64_t lines = 0;
  const int error = readWhole(fd.get(), [&lines](std::string_view piece) {
    lines += countNewlines(piece);
  });
  // A read that breaks off reports 0 rather than a partial count.
  if (error == 0) facts.lines = lines;
  return facts;
}

int openFolder(const fs::path& path, int flags = 0) {
  return systemCalls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
}

// Empties an open draft folder so that a removal cut short never leaves
// edits where no listing sees them: the journal goes first (the folder then
// holds no edits), the record last (until then the folder is listed, and
// deleted again). `keep` names entries that stay.
int removeDraftContents(int folderFd, const std::vector<std::string_view>& keep) {
  const auto kept = [&](const std::string& name) {
    return std::find(keep.begin(), keep.end(), name) != keep.end();
  };
  if (!kept("journal.jsonl")) {
    if (int error = removeEntryAt(folderFd, "journal.jsonl")) return error;
  }
  std::vector<std::string> names;
  if (int error = listFolderAt(folderFd, names)) return error;
  for (const std::string& name : names) {
    if (name == "base.json" || kept(name)) continue;
    if (int error = removeEntryAt(folderFd, name)) return error;
  }
  if (kept("base.json")) return 0;
  return removeEntryAt(folderFd, "base.json");
}

// The checks that delete and dropEdits by id share; the draft to act on, or
// nothing when no draft has the id.
std::optional<Draft> draftOfId(const DraftStore& store, const DraftID& id, const char* owner) {
  if (!isUUIDString(id.raw())) {
    Log::logg(std::string(owner) + ": refused an id that is not a UUID");
    throw AppError::draftCorrupt("draft id is not a UUID");
  }
  std::vector<Draft> kept;
  // Several folders can hold records with the same id, so the matches are gathered first. One
  // under another folder name refuses the call, even beside a match in the right folder; what
  // passes is the single folder named after the id.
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
  // An absent root means an empty list. A link standing there without a target also gives ENOENT
  // but falls through to the error, so it is not taken for an empty store.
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
    // A draft that cannot be read is logged and skipped, so it does not hide the others.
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
    // Only a strictly later date replaces the pick: of two drafts created at the same time, the
    // first one in the list wins.
    if (pick == nullptr || draft.info.created > pick->info.created) pick = &draft;
  }
  if (pick == nullptr) return std::nullopt;
  return *pick;
}

std::optional<Draft> draft(const DraftStore& store, const DraftID& id) {
  std::optional<Draft> first;
  for (Draft& candidate : drafts(store)) {
    if (candidate.info.id.raw() != id.raw()) continue;
    // A folder named after the id wins over an earlier match; the first match elsewhere is the
    // fallback.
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
  // The recorded path decides first. Bookmarks are resolved only when no draft has that path, so a
  // file that now has another path can still be found.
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
  const JournalFacts journal = journalFacts(draft.journalURL());
  result.changeCount = journal.lines;
  result.updated = draft.info.created;
  // A journal with lines replaces the creation date, and tabs.json then counts only when it is
  // later: created at 10, journal at 20 and tabs at 15 give 20. The date of an empty journal is
  // ignored.
  if (result.changeCount > 0 && journal.modified) result.updated = *journal.modified;
  // A listing summarises every draft: each file is asked once.
  struct stat tabs {};
  const fs::path tabsFile = draft.folder / "tabs.json";
  const bool tabsStand = systemCalls().stat(tabsFile.c_str(), &tabs) == 0;
  // Only ENOENT proves that the file is absent; after another failure tabCount still tries to read
  // it.
  const bool tabsGone = !tabsStand && errno == ENOENT;
  if (tabsStand) {
    if (const Date date = Date::fromTimespec(tabs.st_mtim); date > result.updated) {
      result.updated = date;
    }
  }
  result.tabCount = tabsGone ? 0 : tabCount(draft.folder);
  // An open journal stands, so the folder is no shell.
  result.isShell = !journal.opened && isShell(draft.folder);
  return result;
}

// A folder with tabs or history but no journal, such as dropEdits leaves.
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
  const fs::path standardized = standardizedPath(path);
  for (const fs::path& component : standardized) {
    const std::string name = component.string();
    if (name == ".Trash" || name == ".Trashes") return true;
    // A volume's trash of one user: .Trash-<uid>.
    if (name.size() > 7 && name.compare(0, 7, ".Trash-") == 0 &&
        std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // .Trash-1000 gets here; .Trash- has no digit and .Trash-old has letters, so neither does.
      return true;
    }
  }
  // The home trash, which no dotted component names.
  try {
    const fs::path home = standardizedPath(applicationSupportFolder() / "Trash");
    // Whole path components are compared, so a neighbour named Trash2 does not match. Reaching the
    // end of home means the path is that folder or lies inside it.
    auto [homeEnd, at] = std::mismatch(home.begin(), home.end(), standardized.begin(),
                                       standardized.end());
    return homeEnd == home.end();
  } catch (const AppError&) {
    return false;
  }
}

std::vector<DraftSummary> list(const DraftStore& store) {
  std::vector<DraftSummary> result;
  for (const Draft& draft : drafts(store)) result.push_back(summary(draft));
  std::stable_sort(result.begin(), result.end(), [](const DraftSummary& a, const DraftSummary& b) {
    // Newest first; equal dates are ordered by id instead of by their place in the folder listing.
    if (a.updated != b.updated) return a.updated > b.updated;
    return a.info.id.raw() < b.info.id.raw();
  });
  return result;
}

void deleteDraft(const DraftStore& store, const Draft& draft) {
  const fs::path folder = standardizedPath(draft.folder);
  const std::string name = folder.filename().string();
  // Checked before anything is removed: the folder has to lie directly under the root and carry a
  // UUID name, so a Draft value that points elsewhere is refused.
  if (folder.parent_path() != standardizedPath(store.root()) || !isUUIDString(name)) {
    Log::logg("DraftStore.delete: refused a folder outside the drafts root");
    throw AppError::draftCorrupt("draft folder outside the root");
  }
  int rootFd = openFolder(folder.parent_path());
  if (rootFd < 0) {
    // No root means nothing to delete, which counts as done, as an absent folder does below.
    if (errno == ENOENT) return;
    throw loggedIOError("DraftStore.delete " + name, fileManagerError(errno, false));
  }
  if (!standsAt(folder)) {
    systemCalls().close(rootFd);
    return;
  }
  int error = 0;
  // Opened by name inside the root already held, and not through a link, whose target would
  // otherwise be emptied.
  int fd = systemCalls().openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or a plain file in the folder's place goes by itself.
    error = errno == ENOENT ? 0 : removeEntryAt(rootFd, name);
  } else {
    error = removeDraftContents(fd, {});
    systemCalls().close(fd);
    // Removes just an empty directory, so a file that appeared meanwhile makes it fail; a folder
    // already gone is no error.
    if (!error && systemCalls().unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      error = errno;
    }
  }
  systemCalls().close(rootFd);
  if (error) throw loggedIOError("DraftStore.delete " + name, fileManagerError(error, false));
  FileIO::trace("delete:draft");
}

void deleteDraft(const DraftStore& store, const DraftID& id) {
  if (auto found = draftOfId(store, id, "DraftStore.delete")) deleteDraft(store, *found);
}

std::optional<Draft> dropEdits(const DraftStore& store, const Draft& draft) {
  // With neither tabs nor history to keep, the whole draft goes and nothing is returned.
  if (!standsAt(draft.folder / "tabs.json") && !standsAt(draft.folder / "history.json")) {
    deleteDraft(store, draft);
    return std::nullopt;
  }
  // The folder itself is never followed through a link.
  int fd = openFolder(draft.folder, O_NOFOLLOW);
  // The journal is removed while the record stays, so the draft returned below still matches its
  // folder.
  int error = fd < 0 ? errno : removeDraftContents(fd, {kKeepSet.begin(), kKeepSet.end()});
  if (fd >= 0) systemCalls().close(fd);
  if (error) throw loggedIOError("DraftStore.dropEdits", fileManagerError(error, false));
  FileIO::trace("delete:draft");
  return draft;
}

void dropEdits(const DraftStore& store, const DraftID& id) {
  if (auto found = draftOfId(store, id, "DraftStore.dropEdits")) dropEdits(store, *found);
}

}  // namespace tsr
