// The tab list and the history beside the original's draft: the tabs
// folder, the writes of both files on the write chain, and the load that
// brings them back.

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "core/foundation/retake.h"
#include "core/platform/system_calls.h"
#include "core/platform/temporary.h"
#include "core/platform/uuid.h"
#include "core/platform/whole_file.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// The entry a result tab keeps in tabs.json.
TabsFile::Entry entryOf(const ResultTab& tab) {
  return TabsFile::Entry{tab.number(), tab.name(), tab.query(), tab.words(),
                         tab.source(), tab.sourceJournalLength(), tab.ranAt()};
}

// One mkdir of a fresh name: an entry already there, a link above all, fails
// rather than being taken for the model's own folder.
std::optional<fs::path> makeScratchFolder() {
  const fs::path folder = fs::path(temporaryDirectory()) / ("tsr-tabs-" + newUUIDString());
  if (systemCalls().mkdir(folder.c_str(), 0700) == 0) return folder;
  Log::logg("TabsModel: the scratch folder failed: " +
            PlatformError::posix(errno).localizedDescription);
  return std::nullopt;
}

bool standsAt(const fs::path& path) {
  struct stat st {};
  return systemCalls().stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<fs::path> TabsModel::tabsFolder() {
  if (folder_) {
    if (folderIsScratch_ || standsAt(*folder_ / "base.json")) return folder_;
    folder_.reset();  // the draft was deleted from outside
  }
  if (std::optional<fs::path> folder = original_->resultTabsFolder()) {
    folder_ = std::move(folder);
    folderIsScratch_ = false;
    return folder_;
  }
  // One scratch folder for the model's life: a second one would be left
  // behind when the model closes.
  if (!scratchFolder_) scratchFolder_ = makeScratchFolder();
  if (!scratchFolder_) return std::nullopt;
  folder_ = scratchFolder_;
  folderIsScratch_ = true;
  return folder_;
}

void TabsModel::recordHistory(const std::string& text) {
  if (history_.empty() || history_.back() != text) history_.push_back(text);
  if (history_.size() > static_cast<size_t>(historyLimit)) {
    history_.erase(history_.begin(), history_.end() - historyLimit);
  }
  const std::optional<fs::path> folder = tabsFolder();
  if (!folder || folderIsScratch_) return;
  enqueueWrite([file = HistoryFile{1, history_}, target = *folder / "history.json"] {
    writeJSON(file, target);
  });
}

void TabsModel::saveTabs() {
  if (!folder_ || folderIsScratch_) return;
  TabsFile file;
  file.nextNumber = strip_.nextNumber();
  file.shown = strip_.shown();
  file.tabs.reserve(strip_.tabs().size());
  for (const auto& tab : strip_.tabs()) file.tabs.push_back(entryOf(*tab));
  enqueueWrite([file = std::move(file), target = *folder_ / "tabs.json"] {
    writeJSON(file, target);
  });
}

TabsModel::Stored TabsModel::readStored(const fs::path& folder) {
  Stored stored;
  std::string bytes;
  if (readWhole(folder / "history.json", bytes) == 0) {
    if (std::optional<HistoryFile> file = HistoryFile::decode(bytes)) {
      std::vector<std::string>& queries = file->queries;
      if (queries.size() > static_cast<size_t>(historyLimit)) {
        queries.erase(queries.begin(), queries.end() - historyLimit);
      }
      stored.history = std::move(queries);
    }
  }
  bytes.clear();
  if (readWhole(folder / "tabs.json", bytes) != 0) return stored;
  std::string failure;
  std::optional<TabsFile> file = TabsFile::decode(bytes, failure);
  if (!file) {
    Log::logg("TabsModel: tabs.json does not decode: " + failure);
    return stored;
  }
  stored.nextNumber = file->nextNumber;
  stored.shown = file->shown;
  stored.tabs.reserve(file->tabs.size());
  for (const TabsFile::Entry& entry : file->tabs) stored.tabs.push_back(restoreEntry(entry, folder));
  return stored;
}

Task<void> TabsModel::load() {
  if (loadStarted_) return TabsModel::runLoad({}, original_->runtime().main());
  loadStarted_ = true;
  // Kept so that a run waits for the restore instead of racing it.
  loading_ = runLoad(weak_from_this(), original_->runtime().main());
  return loading_;
}

// Across every await the task holds the model weakly and checks for a close
// after it, so a close stops the load at its next step.
Task<void> TabsModel::runLoad(std::weak_ptr<TabsModel> weak, MainActor& main) {
  std::shared_ptr<TabsModel> self = weak.lock();
  if (!self || self->isClosed_) co_return;
  Executor& io = self->original_->runtime().io();
  Task<void> originalLoad = self->original_->load();
  self.reset();
  co_await originalLoad;

  if (!co_await retake(weak, self, main) || self->isClosed_) co_return;
  const std::optional<Draft>& draft = self->original_->draft();
  const std::optional<Draft>& shell = self->original_->shell();
  if (!draft && !shell) co_return;
  const fs::path folder = draft ? draft->folder : shell->folder;
  if (self->ranBeforeLoad()) co_return;
  // The draft folder is adopted as it is; a scratch folder made before it
  // stays the model's own to remove.
  self->folder_ = folder;
  self->folderIsScratch_ = false;
  self.reset();

  Task<Stored> reading = detached([folder] { return readStored(folder); }, io);
  Stored stored = co_await reading;
  if (!co_await retake(weak, self, main) || self->isClosed_ || self->ranBeforeLoad()) co_return;
  const int64_t shown = stored.shown;
  const std::vector<std::shared_ptr<ResultTab>> restored =
      self->restoreTabs(folder, std::move(stored));
  self.reset();

  // The documents load side by side, but each starts in a turn of the main
  // actor of its own: fifty first reads in one turn would stall the host.
  std::vector<Task<void>> loads;
  loads.reserve(restored.size());
  for (const auto& tab : restored) {
    loads.push_back(tab->model()->load());
    co_await resumeOn(main);
  }
  for (Task<void>& load : loads) co_await load;

  if (!co_await retake(weak, self, main) || self->isClosed_) co_return;
  for (const auto& tab : restored) tab->savedOverlay_ = tab->model()->savedOverlay();
  if (self->strip_.tab(shown)) self->showTab(shown);
  self->changed();
}

std::vector<std::shared_ptr<ResultTab>> TabsModel::restoreTabs(const fs::path& folder,
                                                               Stored stored) {
  history_ = std::move(stored.history);
  strip_.setNextNumber(std::max<int64_t>(stored.nextNumber, 1));
  std::vector<std::shared_ptr<ResultTab>> restored;
  restored.reserve(stored.tabs.size());
  for (Stored::Tab& saved : stored.tabs) {
    if (!saved.draft) {
      Log::logg("TabsModel: a result tab's draft is missing; the tab is dropped");
      continue;
    }
    const TabsFile::Entry& entry = saved.entry;
    const std::string number = std::to_string(entry.number);
    auto document = DocumentModel::make(*saved.draft, DraftStore(folder / "tabs" / number),
                                        *original_, "tab-" + number);
    document->book().replaceKeptTypes(
        saved.result ? saved.result->keptTypes() : std::map<int64_t, ColumnType>());
    document->book().forgetDetectedKinds();
    document->setSavedLines(saved.result ? saved.result->savedJournalLength : std::nullopt);
    document->setStatusSink(statusSink());

    auto tab = std::shared_ptr<ResultTab>(new ResultTab(entry.number, std::move(document)));
    tab->name_ = entry.name;
    tab->query_ = entry.query;
    tab->words_ = entry.words;
    tab->source_ = entry.source;
    tab->sourceJournalLength_ = entry.sourceJournalLength;
    tab->ranAt_ = entry.ranAt;
    tab->baseWritten_ = true;
    if (saved.result && saved.result->originalSize && saved.result->originalModified) {
      tab->originalStamp_ = FileStamp{*saved.result->originalSize, *saved.result->originalModified};
    }
    tab->resultFile_ = std::move(saved.result);
    // The original is read by now: a later read of it (a replace, a save
    // as) counts as a change of this tab's source from here on.
    if (entry.source == 0) tab->originalGeneration_ = original_->generation();
    strip_.append(tab);
    // Numbers decode within 1...2^31-1, so number + 1 cannot overflow.
    if (strip_.nextNumber() < entry.number + 1) strip_.setNextNumber(entry.number + 1);
    restored.push_back(std::move(tab));
  }
  return restored;
}

bool TabsModel::ranBeforeLoad() const {
  return !history_.empty() || !strip_.tabs().empty() || strip_.nextNumber() != 1;
}

void TabsModel::removeScratchFolder() {
  if (!scratchFolder_) return;
  enqueueWrite([folder = *scratchFolder_] { removeTabFolder(folder); });
}

}  // namespace tsr
