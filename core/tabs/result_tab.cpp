#include "core/tabs/result_tab.h"

#include <utility>

#include "core/document/document_model.h"

namespace tsr {

ResultTab::ResultTab(int64_t number, std::shared_ptr<DocumentModel> model)
    : number_(number), model_(std::move(model)) {}

std::string ResultTab::label() const { return "tab-" + std::to_string(number_); }

std::string ResultTab::title() const { return name_ ? *name_ : label(); }

bool ResultTab::hasEdits() const {
  const Overlay& current = model_->overlay();
  return savedOverlay_ ? !(current == *savedOverlay_) : !current.isEmpty();
}

int64_t ResultTab::editedCells() const { return hasEdits() ? 1 : 0; }

std::optional<std::filesystem::path> ResultTab::draftFolder() const {
  if (!baseWritten_ || !model_->draft()) return std::nullopt;
  return model_->draft()->folder;
}

}  // namespace tsr
