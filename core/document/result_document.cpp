// The documents behind result tabs.

#include <memory>
#include <string>
#include <utility>

#include "core/document/column_layout_values.h"
#include "core/document/document_model.h"
#include "core/view/view_engine.h"

namespace tsr {

namespace {

// Types come from this many first rows of a result, widths from fewer.
constexpr int64_t kSampleRows = 1000;
constexpr int64_t kLayoutRows = 200;

}  // namespace

std::shared_ptr<DocumentModel> DocumentModel::make(const Draft& resultDraft, DraftStore store,
                                                   const DocumentModel& parent, std::string name) {
  // Handles the parent holds, copied: a reference to the parent itself would
  // close a cycle through the parent's tabs.
  DocumentServices services = parent.services_;
  services.store = std::move(store);
  auto document =
      make(resultDraft.baseURL(), OpenSource::recent, std::move(services), resultDraft.info.id);
  document->identity_.becomeResult(std::move(name));
  return document;
}

std::shared_ptr<DocumentModel> DocumentModel::result(CSVTable table, const Draft& draft,
                                                     DraftStore store, const DocumentModel& parent,
                                                     std::string name,
                                                     const ResultColumns& columns) {
  auto document = make(draft, std::move(store), parent, std::move(name));
  DocumentModel& d = *document;
  d.assertOnMain();
  d.draft_.setCurrent(draft);
  d.draft_.setSavedAt(parent.now());
  columns.apply(d.book_);
  d.setTable(std::move(table));
  d.invalidateViewData();
  d.book_.replaceSample(ViewEngine::tallies(d.table_.prefix(kSampleRows), d.table_.columnCount()));
  d.columnLayout_.replaceWidths(
      initialColumnLayout(d.table_.prefix(kLayoutRows), d.services_.metrics).widths);
  d.extendColumnLayout();
  d.columnLayout_.realignAll(d.columnCount(), d.typeAlignments());
  d.setPhase(DocumentPhase::indexed());
  // Its fsync stays off the main thread.
  d.saveView(true);
  return document;
}

}  // namespace tsr
