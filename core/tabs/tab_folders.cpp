#include "core/tabs/tab_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>

#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/platform/file_error.h"
#include "core/platform/file_io.h"
#include "core/platform/file_manager.h"
#include "core/platform/system_calls.h"
#include "core/platform/whole_file.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A folder of the tree, made unless it stands; its parent must stand.
void makeFolder(const fs::path& folder) {
  if (systemCalls().mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return;
  throw AppError::io(fileManagerError(errno, false));
}

bool isFolder(const fs::path& path) {
  struct stat st {};
  return systemCalls().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void flush(const fs::path& entry) {
  if (const std::optional<std::string> cause = FileIO::flushFolder(entry, false)) {
    Log::logg("TabsModel: the folder of " + entry.filename().string() + " was not flushed: " + *cause);
  }
}

}  // namespace

Draft newTabDraft(const fs::path& tabsFolder, int64_t number, Date now) {
  const DraftID id = DraftID::make();
  const fs::path tabs = tabsFolder / "tabs";
  const fs::path tab = tabs / std::to_string(number);
  const fs::path folder = tab / id.raw();
  // mkdir one level at a time: below a missing tabs folder the first one
  // fails (ENOENT) instead of making the folder again.
  makeFolder(tabs);
  makeFolder(tab);
  if (systemCalls().mkdir(folder.c_str(), 0700) != 0) throw AppError::io(fileManagerError(errno, false));
  DraftInfo info;
  info.version = 1;
  info.id = id;
  info.originalPath = standardizedPath(folder / "base.csv").string();
  info.fingerprint = Fingerprint{0, now, ""};
  info.created = now;
  info.untitled = true;
  info.titleLines = true;
  return Draft{std::move(info), folder};
}

std::optional<AppError> writeTabDraftFiles(const Draft& draft, std::span<const uint8_t> data,
                                           const ResultFile& result) {
  try {
    DraftInfo info = draft.info;
    info.fingerprint = Fingerprint::ofWritten(data, draft.baseURL().string());
    FileIO::atomicWrite(bytesOf(info.encode()), draft.folder / "base.json");
    FileIO::atomicWrite(bytesOf(result.encode()), draft.folder / "result.json");
  } catch (...) {
    const AppError error = asAppError(std::current_exception());
    Log::logg("TabsModel: a result tab's draft write failed: " + error.description());
    return error;
  }
  // The three names in the draft folder, and the draft folder's own name.
  flush(draft.baseURL());
  flush(draft.folder);
  return std::nullopt;
}

StoredTabs::Tab storedTab(const TabsFile::Entry& entry, const fs::path& tabsFolder) {
  StoredTabs::Tab stored{entry, std::nullopt, std::nullopt};
  const DraftStore store(tabsFolder / "tabs" / std::to_string(entry.number));
  try {
    stored.draft = newest(drafts(store));
  } catch (...) {
    return stored;  // an unlistable tab folder holds no draft
  }
  if (!stored.draft) return stored;
  std::string text;
  if (readWhole(stored.draft->folder / "result.json", text) == 0) stored.result = ResultFile::decode(text);
  return stored;
}

void removeTabFolderAt(const fs::path& folder) {
  if (!itemExists(folder)) return;
  if (const std::optional<FileManagerError> failure = removeItem(folder)) {
    Log::logg("TabsModel: a closed tab's folder was not removed: " + failure->error.localizedDescription);
  }
}

void writeTabsJSON(std::string_view json, const fs::path& to) {
  // A folder deleted elsewhere, or a tab folder removed meanwhile, is not
  // made again by writing into it.
  if (!isFolder(to.parent_path())) return;
  try {
    FileIO::atomicWrite(bytesOf(json), to);
  } catch (...) {
    Log::logg("TabsModel: " + to.filename().string() + " was not written: " +
              asAppError(std::current_exception()).description());
    return;
  }
  flush(to);
}

}  // namespace tsr
