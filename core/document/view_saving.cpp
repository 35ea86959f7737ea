/*
 * Writes the current view settings to the view store as one record, or removes the record when no
 * setting is left. saveView makes that choice on the main thread and then either acts at once or
 * queues the work behind earlier writes. savedView_ carries the record's id, the bookmark and the
 * state of the queue from one save to the next. A queued record is filled in before it is queued,
 * so later changes to the book do not reach it.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/app_error.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/platform/uuid.h"
#include "core/view/cell_text.h"
#include "core/view/view_store.h"

namespace tsr {
namespace {

// The texts of a values filter in one order whatever the locale or the
// texts' forms: the byte order of the UTF-8 of their NFC forms, which is
// the order of their Unicode scalars.
std::vector<std::string> savedValues(const std::set<std::string>& texts) {
  // Each pair holds the canonical form as the sort key and the original text, which is what gets
  // saved.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(texts.size());
  std::string buffer;
  for (const std::string& text : texts) {
    // The key is copied into a string of its own because the buffer is used again for the next
    // text.
    keyed.emplace_back(std::string(ViewEngine::canonicalText(text, buffer)), text);
  }
  // Pairs compare by canonical form first and by the original bytes on a tie. A precomposed é and
  // an e with a combining accent share a key, yet still land in a fixed order.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> values;
  values.reserve(keyed.size());
  for (auto& [canonical, text] : keyed) values.push_back(std::move(text));
  return values;
}

// Only the fields that belong to the step's kind are filled; the rest keep their defaults. The
// last branch takes whatever is neither a sort nor a hide as a Filter, and std::get throws if it
// is not, so a new kind of step needs a branch of its own.
SavedStep savedStep(const ViewStep& step) {
  SavedStep saved;
  saved.op = std::string(rawValue(step.op()));
  if (const auto* sort = std::get_if<ViewStep::Sort>(&step.step)) {
    saved.column = sort->column;
    saved.ascending = sort->ascending;
  } else if (const auto* hide = std::get_if<ViewStep::Hide>(&step.step)) {
    saved.column = hide->column;
  } else {
    const Filter& filter = std::get<Filter>(step.step);
    saved.column = filter.column;
    if (const auto* values = std::get_if<Filter::Values>(&filter.mode)) {
      saved.values = savedValues(values->texts);
    } else {
      const auto& condition = std::get<Filter::Condition>(filter.mode);
      saved.cmp = std::string(rawValue(condition.comparison));
      saved.value = condition.value;
      saved.second = condition.second;
    }
  }
  return saved;
}

// Column numbers in decimal text to raw values; absent when empty.
template <typename Setting>
std::optional<SavedView::Settings> savedSettings(const std::map<int64_t, Setting>& settings) {
  // Absent and empty mean the same here; the date orders, which are not optional in the record,
  // turn absent back into an empty map.
  if (settings.empty()) return std::nullopt;
  SavedView::Settings saved;
  for (const auto& [column, setting] : settings) {
    saved.emplace(std::to_string(column), std::string(rawValue(setting)));
  }
  return saved;
}

// The store's write with its failure line; true when the record landed.
bool writeView(const ViewStore& views, const SavedView& record,
               const std::optional<std::filesystem::path>& folder) {
  // Only an AppError becomes false; other exceptions pass on to the caller.
  try {
    views.save(record, folder);
    return true;
  } catch (const AppError& error) {
    Log::logg("DocumentModel: the view was not saved: " + error.userMessage());
    return false;
  }
}

}  // namespace

SavedView DocumentModel::savedViewRecord(std::string id,
                                         std::optional<std::vector<uint8_t>> bookmark) const {
  SavedView record;
  record.version = 1;
  record.id = std::move(id);
  record.originalPath = standardizedPath(identity_.url()).string();
  record.bookmark = std::move(bookmark);
  record.steps.reserve(book_.steps()->size());
  for (const ViewStep& step : *book_.steps()) record.steps.push_back(savedStep(step));
  record.dateOrders = savedSettings(book_.overrides()).value_or(SavedView::Settings());
  record.columnTypes = savedSettings(book_.typeSettings());
  record.columnAligns = savedSettings(book_.alignSettings());
  record.numberKinds = savedSettings(book_.kindPicks());
  record.headerRow = book_.headerRow();
  return record;
}

// With onIOLane the write is queued even when no other write is waiting.
void DocumentModel::saveView(bool onIOLane) {
  assertOnMain();
  if (!services_.views || identity_.isEmptySheet()) return;
  std::optional<std::filesystem::path> folder;
  if (identity_.isUntitled()) {
    // An untitled sheet's record lives in its draft's folder, so without a draft there is nowhere
    // to save it.
    if (!draft_.current()) return;
    folder = draft_.current()->folder;
  }
  // Behind a write still queued, so that an older record never lands last.
  const bool queued = onIOLane || savedView_.isWriting();
  // These are the settings savedViewRecord stores. One added there must be tested here too, or a
  // view holding nothing else would have its record removed.
  const bool anythingToKeep = !book_.steps()->empty() || !book_.overrides().empty() ||
                              !book_.typeSettings().empty() || !book_.alignSettings().empty() ||
                              !book_.kindPicks().empty() || book_.headerRow().has_value();
  if (!anythingToKeep) {
    // Without a kept id there is no known record to remove.
    if (savedView_.id()) {
      if (queued) {
        // The id is copied into the closure because forgetID runs right after this, before the
        // removal may have happened.
        savedView_.enqueue([views = services_.views, id = *savedView_.id(), folder] { views->remove(id, folder); });
      } else {
        services_.views->remove(*savedView_.id(), folder);
      }
    }
    savedView_.forgetID();
    return;
  }
  // Later saves reuse the kept id and so replace the same record; a new one is made only when none
  // is kept.
  std::string id = savedView_.id() ? *savedView_.id() : newUUIDString();

  std::optional<std::vector<uint8_t>> bookmark;
  if (!identity_.isUntitled()) {
    // The outer optional says whether a bookmark was already tried for this URL, the inner one
    // whether that gave any data.
    if (std::optional<SavedViewState::Bookmark> made = savedView_.bookmark(identity_.url())) {
      bookmark = std::move(*made);
    } else {
      // Made once per file: a failure is not tried again until the file moves.
      bookmark = bookmarkData(identity_.url());
      savedView_.keepBookmark(identity_.url(), bookmark);
    }
  }

  SavedView record = savedViewRecord(std::move(id), std::move(bookmark));
  if (!queued) {
    // The id is kept only once the record has landed, so after a failed first write the next save
    // starts with a new id.
    if (writeView(*services_.views, record, folder)) savedView_.keepID(record.id);
    return;
  }
  // Kept at once: a removal saved before the write lands must find it.
  savedView_.keepID(record.id);
  savedView_.enqueue([weak = weak_from_this(), main = &services_.runtime.main(), views = services_.views,
                       record = std::move(record), folder] {
    return writeViewOnLane(weak, *main, views, record, folder);
  });
}

// Touches the model only on failure: it then returns to the main thread, and if the document is
// still there, reports the id that saveView kept ahead of the write.
Task<void> DocumentModel::writeViewOnLane(std::weak_ptr<DocumentModel> weak, MainActor& main,
                                          std::shared_ptr<ViewStore> views, SavedView record,
                                          std::optional<std::filesystem::path> folder) {
  if (writeView(*views, record, folder)) co_return;
  std::shared_ptr<DocumentModel> self;
  if (!co_await retake(weak, self, main)) co_return;
  self->savedView_.writeFailed(record.id);
}

// The pending delayed save is cancelled first because saveView does its work now; the view job and
// the other background work are stopped after it.
void DocumentModel::closeView() {
  assertOnMain();
  savedView_.cancelSave();
  saveView();
  book_.cancelJob();
  book_.cancelSummary();
  cancelColumnChecks();
}

}  // namespace tsr
