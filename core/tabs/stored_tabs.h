#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drafts/draft.h"
#include "core/tabs/result_file.h"
#include "core/tabs/tabs_file.h"

namespace tsr {

// What a load reads back from a tabs folder (TabsModel::Stored): built off
// the main actor and handed to it as one value.
struct StoredTabs {
  // One saved tab: its tab list entry, the result draft found in its tab
  // folder and that draft's result.json.
  struct Tab {
    TabsFile::Entry entry;
    std::optional<Draft> draft;          // none when the tab folder holds no draft
    std::optional<ResultFile> result;    // none when missing or undecodable

    bool operator==(const Tab&) const = default;
  };

  int64_t nextNumber = 1;
  int64_t shown = 0;
  std::vector<Tab> tabs;                // in file order
  std::vector<std::string> history;     // oldest first

  bool operator==(const StoredTabs&) const = default;
};

}  // namespace tsr
