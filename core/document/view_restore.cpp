// Restoring the saved view of a file once it has been read. A saved view is
// outside input: whatever does not fit the table or cannot be read is
// dropped without a word, and the next save writes only what survived.

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/platform/uuid.h"
#include "core/view/view_store.h"

namespace tsr {
namespace {

using Settings = std::map<std::string, std::string>;

// A key names a column when the whole text is an optional sign and ASCII
// digits within 64 bits. from_chars takes a "-" but no "+", and refuses an
// overflow.
std::optional<int64_t> columnNumber(std::string_view key) {
  if (!key.empty() && key.front() == '+') {
    key.remove_prefix(1);
    if (!key.empty() && key.front() == '-') return std::nullopt;
  }
  if (key.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

std::optional<ColumnTypeSetting> settingFromRaw(std::string_view raw, ColumnTypeSetting) {
  return columnTypeSettingFromRawValue(raw);
}
std::optional<ColumnAlignSetting> settingFromRaw(std::string_view raw, ColumnAlignSetting) {
  return columnAlignSettingFromRawValue(raw);
}
std::optional<NumberKind> settingFromRaw(std::string_view raw, NumberKind) {
  return numberKindFromRawValue(raw);
}

template <typename Setting>
std::map<int64_t, Setting> typedSettings(const std::optional<Settings>& from,
                                         std::optional<Setting> skipping, int64_t columns) {
  std::map<int64_t, Setting> typed;
  if (!from) return typed;
  for (const auto& [key, raw] : *from) {
    const std::optional<int64_t> column = columnNumber(key);
    if (!column || *column < 0 || *column >= columns) continue;
    const std::optional<Setting> setting = settingFromRaw(raw, Setting{});
    if (!setting || setting == skipping) continue;
    // "2" and "+2" name one column: the later key, in the map's order, holds.
    typed[*column] = *setting;
  }
  return typed;
}

int64_t stepColumn(const ViewStep& step) {
  return std::visit([](const auto& s) { return s.column; }, step.step);
}

// The record's steps that fit: the last sort, the last filter of each
// column, every hide step as it comes.
std::vector<ViewStep> restoredSteps(const std::vector<SavedStep>& saved, int64_t columns) {
  std::vector<ViewStep> steps;
  steps.reserve(saved.size());
  for (const SavedStep& record : saved) {
    std::optional<ViewStep> step = viewStep(record);
    if (!step) continue;
    const int64_t column = stepColumn(*step);
    if (column < 0 || column >= columns) continue;
    switch (step->op()) {
      case ViewOp::sort:
        std::erase_if(steps, [](const ViewStep& s) { return s.op() == ViewOp::sort; });
        break;
      case ViewOp::filter:
        std::erase_if(steps, [column](const ViewStep& s) {
          return s.op() == ViewOp::filter && stepColumn(s) == column;
        });
        break;
      case ViewOp::hide:
        break;
    }
    steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace

std::map<int64_t, ColumnTypeSetting> DocumentModel::columnSettings(
    const std::optional<Settings>& from, ColumnTypeSetting skipping) const {
  return typedSettings<ColumnTypeSetting>(from, skipping, columnCount());
}

std::map<int64_t, ColumnAlignSetting> DocumentModel::columnSettings(
    const std::optional<Settings>& from, ColumnAlignSetting skipping) const {
  return typedSettings<ColumnAlignSetting>(from, skipping, columnCount());
}

std::map<int64_t, NumberKind> DocumentModel::columnSettings(const std::optional<Settings>& from,
                                                            std::optional<NumberKind> skipping) const {
  return typedSettings<NumberKind>(from, skipping, columnCount());
}

void DocumentModel::restoreView(const std::optional<SavedView>& found) {
  assertOnMain();
  // A record this side never wrote: the store reads only files named by
  // their own upper-case UUID, and an untitled sheet's view.json is held to
  // the same, so a later save never meets an id it cannot name a file by.
  const SavedView* saved = found && isUpperCaseUUIDString(found->id) ? &*found : nullptr;
  if (saved) {
    const int64_t columns = columnCount();
    std::vector<ViewStep> steps = restoredSteps(saved->steps, columns);
    std::map<int64_t, DateOrder> overrides;
    for (const auto& [key, raw] : saved->dateOrders) {
      // Not checked against the columns: an order is harmless on a column
      // that is not there.
      const std::optional<int64_t> column = columnNumber(key);
      const std::optional<DateOrder> order = dateOrderFromRawValue(raw);
      if (column && order) overrides[*column] = *order;
    }
    std::map<int64_t, ColumnTypeSetting> types =
        columnSettings(saved->columnTypes, ColumnTypeSetting::automatic);

    std::set<int64_t> changed;
    for (const auto& [column, setting] : types) {
      const auto it = book_.typeSettings().find(column);
      if (it == book_.typeSettings().end() || it->second != setting) changed.insert(column);
    }
    for (const auto& [column, setting] : book_.typeSettings()) {
      if (!types.count(column)) changed.insert(column);
    }
    for (const int64_t column : changed) forgetColumnData(column);

    const size_t kept = steps.size();
    std::vector<int64_t> typed;
    typed.reserve(types.size());
    for (const auto& [column, setting] : types) typed.push_back(column);

    savedView_.keepID(saved->id);
    book_.setSteps(ViewSteps(std::move(steps)));
    book_.replaceOverrides(std::move(overrides));
    book_.replaceTypeSettings(std::move(types));
    book_.forgetDetectedKinds();
    book_.replaceAlignSettings(columnSettings(saved->columnAligns, ColumnAlignSetting::automatic));
    book_.replaceKindPicks(columnSettings(saved->numberKinds, std::nullopt));
    refreshColumnAlignments();
    checkDateColumns(typed);
    book_.setNeedsReapply(false);
    book_.forgetCache();
    if (kept > 0) {
      services_.telemetry->track(
          "view_restored", {{"steps_bucket", TelemetryBucket::count(static_cast<int64_t>(kept))}});
    }
  }

  const std::vector<ViewStep>& steps = *book_.steps();
  const bool rowOrder = std::any_of(steps.begin(), steps.end(),
                                    [](const ViewStep& step) { return step.op() != ViewOp::hide; });
  if (rowOrder) {
    (void)startViewJob(std::nullopt);  // the job runs on; the load does not wait for it
  } else if (saved) {
    host_.changed();
  }
  prepareNumberKindLabels();
}

}  // namespace tsr
