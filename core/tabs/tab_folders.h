#pragma once

// The files of result tabs below a tabs folder: tabs/{number}/{id}/ holds one
// result draft (base.csv, base.json, result.json and what its document adds).
// The tabs model's operations on them stand here as functions of values, so
// that its write chain can run them off the main actor; none of them makes
// the tabs folder itself, which belongs to the original's draft.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/drafts/draft.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/tabs/result_file.h"
#include "core/tabs/stored_tabs.h"
#include "core/tabs/tabs_file.h"

namespace tsr {

// A new result draft of tab `number`: the folders tabs/, tabs/{number}/ and
// tabs/{number}/{id}/ (mode 0700) made below the tabs folder where missing,
// and the draft's first record. A tabs folder that is gone (a draft deleted
// elsewhere) is not made again. Writes no file; throws AppError io.
Draft newTabDraft(const std::filesystem::path& tabsFolder, int64_t number, Date now);

// base.csv (the bytes, hashed while written), base.json (the record with
// that fingerprint) and result.json, each crash-safe, stopping at the first
// failure, which is logged and returned; files written before it stay. The
// folders whose entries changed are flushed once each at the end.
[[nodiscard]] std::optional<AppError> writeTabDraftFiles(const Draft& draft, std::span<const uint8_t> data,
                                                         const ResultFile& result);

// A saved tab as a load finds it: the newest draft in its tab folder (by
// creation date, the first listed of equal ones) and that draft's
// result.json when it decodes. Never fails.
StoredTabs::Tab storedTab(const TabsFile::Entry& entry, const std::filesystem::path& tabsFolder);

// Removes the folder with everything in it, never following a link; nothing
// there is no failure; a failure is logged.
void removeTabFolderAt(const std::filesystem::path& folder);

// Writes the JSON text crash-safe to the file and flushes its folder, only
// while that folder exists; every failure is logged. Never throws.
void writeTabsJSON(std::string_view json, const std::filesystem::path& to);

}  // namespace tsr
