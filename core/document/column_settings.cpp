#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document_model.h"

namespace tsr {
namespace {

// The settings map after the setting is given to each column: automatic
// removes the entry, so that a map never holds it.
template <typename Setting>
std::map<int64_t, Setting> withSetting(std::map<int64_t, Setting> settings, Setting setting,
                                       const std::vector<int64_t>& columns) {
  for (const int64_t column : columns) {
    if (setting == Setting::automatic) {
      settings.erase(column);
    } else {
      settings[column] = setting;
    }
  }
  return settings;
}

// The columns a setting goes to, as settingColumns keeps them; none when it
// does not go ahead: a closed document, no column, or refused while loading.
std::optional<std::vector<int64_t>> settingTargets(DocumentModel& document, std::string_view op,
                                                   const std::vector<int64_t>& columns) {
  std::vector<int64_t> kept = document.settingColumns(columns);
  if (document.isClosed() || kept.empty()) return std::nullopt;
  if (document.phase().kind() != DocumentPhase::Case::indexed) {
    document.refuse(op, "not_indexed");
    return std::nullopt;
  }
  return kept;
}

}  // namespace

std::vector<int64_t> DocumentModel::settingColumns(const std::vector<int64_t>& columns) const {
  assertOnMain();
  const int64_t count = columnCount();
  std::vector<int64_t> kept;
  for (const int64_t column : columns) {
    if (column < 0 || column >= count) continue;
    if (std::find(kept.begin(), kept.end(), column) != kept.end()) continue;
    kept.push_back(column);
  }
  return kept;
}

Task<void> DocumentModel::setColumnType(ColumnTypeSetting setting, std::vector<int64_t> columns,
                                        ColumnSettingVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  // Nothing below suspends until the install: a second call sees these settings.
  const std::optional<std::vector<int64_t>> targets =
      settingTargets(*this, "type_setting", columns);
  if (!targets) co_return;
  const std::vector<int64_t>& cs = *targets;
  for (const int64_t column : cs) {
    services_.telemetry->track("column_type_set",
                               {{"type", std::string(rawValue(setting))},
                                {"inferred", std::string(rawValue(inferredInfo(column).type))},
                                {"via", std::string(rawValue(via))}});
  }
  std::map<int64_t, ColumnTypeSetting> types = withSetting(book_.typeSettings(), setting, cs);
  if (types == book_.typeSettings()) co_return;
  pushViewUndo("type_setting", book_.undoSnapshot());
  const ViewSnapshot next{book_.steps(),         book_.overrides(), std::move(types),
                          book_.alignSettings(), book_.kindPicks(), nullptr,
                          false};
  // The install starts the check of each column set to date; the loop below
  // joins those checks rather than scanning again.
  if (std::optional<Task<void>> job = install(next, std::nullopt, false)) co_await *job;
  if (setting != ColumnTypeSetting::date) co_return;
  for (const int64_t column : cs) {
    const Task<std::shared_ptr<const ColumnData>> checking = columnData(column);
    co_await checking;
  }
}

Task<void> DocumentModel::setColumnAlign(ColumnAlignSetting setting, std::vector<int64_t> columns,
                                         ColumnSettingVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const std::optional<std::vector<int64_t>> targets =
      settingTargets(*this, "align_setting", columns);
  if (!targets) co_return;
  const std::vector<int64_t>& cs = *targets;
  for (size_t i = 0; i < cs.size(); ++i) {
    services_.telemetry->track("column_align_set", {{"align", std::string(rawValue(setting))},
                                                    {"via", std::string(rawValue(via))}});
  }
  std::map<int64_t, ColumnAlignSetting> aligns = withSetting(book_.alignSettings(), setting, cs);
  if (aligns == book_.alignSettings()) co_return;
  pushViewUndo("align_setting", book_.undoSnapshot());
  const ViewSnapshot next{book_.steps(), book_.overrides(), book_.typeSettings(),
                          std::move(aligns), book_.kindPicks(), nullptr, false};
  if (std::optional<Task<void>> job = install(next, std::nullopt, false)) co_await *job;
}

}  // namespace tsr
