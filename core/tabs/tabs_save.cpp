// The file name the save panel proposes for a tab.

#include <algorithm>
#include <string>

#include "core/document/document_model.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

std::string TabsModel::suggestedSaveName(int64_t number) const {
  if (number == 0) return original_->suggestedSaveName();
  const DocumentModel& original = *original_;
  const std::string base = original.isUntitled() ? original.untitledName() : original.url().stem().string();
  // A title may hold what a file name cannot.
  std::string title = this->title(number);
  std::replace(title.begin(), title.end(), '/', '-');
  std::replace(title.begin(), title.end(), ':', '-');
  return base + " \u2013 " + title + ".csv";
}

}  // namespace tsr
