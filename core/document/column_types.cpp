/*
 * Decides the type of each column and runs the scans that settle it. Until a scan is stored, a
 * type comes from the user's choice or from a tally of the sampled records; columnData then scans
 * the whole column in the background and storeColumnData puts the result in the book, where it
 * takes precedence. Settings and scan results are keyed by the shown position, while the sample
 * and the kept types are keyed by the file's column, so baseColumn translates between them. The
 * book is touched on the main thread only.
 */
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/view_engine.h"

namespace tsr {
namespace {

// Automatic gives no type, which lets the caller fall through to a kept type or to inference.
std::optional<ColumnType> settingType(ColumnTypeSetting setting) {
  switch (setting) {
    case ColumnTypeSetting::automatic:
      return std::nullopt;
    case ColumnTypeSetting::number:
      return ColumnType::number;
    case ColumnTypeSetting::text:
      return ColumnType::text;
    case ColumnTypeSetting::date:
      return ColumnType::date;
    case ColumnTypeSetting::boolean:
      return ColumnType::boolean;
  }
  return std::nullopt;
}

// The file's column under a position the overlay shows; none for an
// inserted column or a position past the axis.
std::optional<int64_t> baseColumn(const Overlay& overlay, int64_t column) {
  // Without a column axis the shown positions are the file's own, and the position is passed back
  // unchecked, so callers check the range themselves.
  const std::optional<Axis>& axis = overlay.columnAxis();
  if (!axis) return column;
  if (column < 0 || column >= axis->count()) return std::nullopt;
  const int64_t base = axis->source(column);
  if (base < 0) return std::nullopt;
  return base;
}

}  // namespace

// An inserted column, or one beyond the sample, gets an empty tally rather than a failure.
TypeTally DocumentModel::sampleTally(int64_t column) const {
  assertOnMain();
  const std::optional<int64_t> base = baseColumn(overlay_, column);
  if (!base || *base < 0 || *base >= static_cast<int64_t>(book_.sample().size())) return TypeTally();
  return book_.sample()[static_cast<size_t>(*base)];
}

std::optional<ColumnType> DocumentModel::chosenType(int64_t column) const {
  assertOnMain();
  if (const auto it = book_.typeSettings().find(column); it != book_.typeSettings().end()) {
    // An automatic setting does not end the search: a type kept for the file's column can still
    // apply.
    if (std::optional<ColumnType> type = settingType(it->second)) return type;
  }
  if (book_.keptTypes().empty()) return std::nullopt;
  const std::optional<int64_t> base = baseColumn(overlay_, column);
  if (!base) return std::nullopt;
  const auto kept = book_.keptTypes().find(*base);
  if (kept == book_.keptTypes().end()) return std::nullopt;
  return kept->second;
}

std::map<int64_t, ColumnType> DocumentModel::chosenColumnTypes() const {
  assertOnMain();
  std::map<int64_t, ColumnType> chosen;
  // With no kept types the settings alone hold the answer. Otherwise every shown column is asked,
  // since a kept type can belong to a column that has no setting.
  if (book_.keptTypes().empty()) {
    for (const auto& [column, setting] : book_.typeSettings()) {
      if (std::optional<ColumnType> type = settingType(setting)) chosen.emplace(column, *type);
    }
    return chosen;
  }
  const int64_t columns = columnCount();
  for (int64_t column = 0; column < columns; ++column) {
    if (std::optional<ColumnType> type = chosenType(column)) chosen.emplace(column, *type);
  }
  return chosen;
}

ColumnTypeInfo DocumentModel::inferredInfo(int64_t column) const {
  assertOnMain();
  // An inference stored by a scan wins over the guess from the sample.
  if (const auto it = book_.inferred().find(column); it != book_.inferred().end()) return it->second;
  const TypeTally tally = sampleTally(column);
  return ColumnTypeInfo(tally.decidedType(), tally.decidedOrder(), tally.isAmbiguous());
}

ColumnTypeInfo DocumentModel::columnTypeInfo(int64_t column) const {
  assertOnMain();
  // Finished data comes first, then the chosen type read against the sample, then pure inference.
  if (const auto it = book_.data().find(column); it != book_.data().end() && it->second) {
    return it->second->info;
  }
  if (std::optional<ColumnType> chosen = chosenType(column)) {
    return ColumnTypeInfo(sampleTally(column), *chosen);
  }
  return inferredInfo(column);
}

ColumnType DocumentModel::columnType(int64_t column) const { return columnTypeInfo(column).type; }

// The table and overlay are taken by value, so this coroutine's frame keeps them alive for as long
// as the scan reads them.
Task<std::shared_ptr<const ColumnData>> DocumentModel::scanColumn(
    CSVTable table, Overlay overlay, int64_t column, std::optional<DateOrder> override,
    std::optional<ColumnType> chosen, DateOrder localeOrder, Executor& executor) {
  const Task<ColumnData> scan =
      ViewEngine::columnData(table, overlay, column, override, chosen, localeOrder, executor);
  ColumnData data = co_await scan;
  // A cancelled scan stopped part way: its keys must reach nobody.
  if (currentCancel().isCancelled()) co_return nullptr;
  co_return std::make_shared<const ColumnData>(std::move(data));
}

Task<std::shared_ptr<const ColumnData>> DocumentModel::columnData(int64_t column) {
  co_await ensureOn(services_.runtime.main());
  auto self = shared_from_this();
  if (column < 0 || column >= columnCount() || lifecycle_.isClosed()) co_return nullptr;
  if (const auto it = book_.data().find(column); it != book_.data().end()) co_return it->second;
  // Both generations are noted before the wait and compared after it. If the column or the table
  // changed in between, the numbers differ and the result is not stored.
  const int64_t generation = book_.generation(column);
  const int64_t tableGeneration = book_.tableGeneration();

  // A scan shared by every caller and cut by no caller's cancellation, since
  // it may be stored. It starts after this main-thread step, on copies taken
  // now.
  auto start = [this, column] {
    std::optional<DateOrder> override;
    if (const auto it = book_.overrides().find(column); it != book_.overrides().end()) {
      override = it->second;
    }
    // The overlay, chosen type and date order are captured here, on the main thread, so the scan
    // never reads the model while it may be changing.
    auto scan = [table = table_, overlay = overlay_, column, override, chosen = chosenType(column),
                 localeOrder = book_.localeOrder(), executor = &services_.runtime.compute()] {
      return scanColumn(table, overlay, column, override, chosen, localeOrder, *executor);
    };
    return detached(std::move(scan), services_.runtime.main());
  };
  const Task<std::shared_ptr<const ColumnData>> check = book_.check(column, std::move(start));
  std::shared_ptr<const ColumnData> value = co_await check;

  // A result that is out of date is still returned to the caller, just not stored; a cancelled
  // scan gives null and is not stored either.
  if (value && book_.generation(column) == generation &&
      book_.tableGeneration() == tableGeneration && !lifecycle_.isClosed()) {
    storeColumnData(value, column);
  }
  co_return value;
}

Task<ColumnType> DocumentModel::checkedColumnType(int64_t column) {
  co_await ensureOn(services_.runtime.main());
  auto self = shared_from_this();
  if (column < 0 || column >= columnCount()) co_return ColumnType::empty;
  const Task<std::shared_ptr<const ColumnData>> checking = columnData(column);
  std::shared_ptr<const ColumnData> data = co_await checking;
  // Without scan data, as after a cancelled scan or a close, the answer is the best type known so
  // far.
  if (!data) co_return columnType(column);
  co_return data->info.type;
}

void DocumentModel::storeColumnData(std::shared_ptr<const ColumnData> data, int64_t column) {
  assertOnMain();
  // The first result stored for a column stays; callers that shared one scan each arrive here, and
  // the later ones change nothing.
  if (!data || book_.data().count(column)) return;
  // The inference is copied out before the pointer is moved into the book on the next line.
  book_.setInferred(column, data->inferred);
  book_.setData(column, std::move(data));
  // The detected number kinds were worked out from every column's tally, so one new tally makes
  // the whole list stale.
  book_.forgetDetectedKinds();
  book_.forgetSorted(column);
  columnLayout_.realign(column, typeAlignments());
  host_.changed();
}

void DocumentModel::forgetColumnData(int64_t column) {
  assertOnMain();
  book_.forgetColumn(column);
}

void DocumentModel::cancelColumnChecks() {
  assertOnMain();
  book_.cancelChecks();
}

void DocumentModel::checkDateColumns(const std::vector<int64_t>& columns) {
  assertOnMain();
  std::vector<int64_t> dates;
  for (const int64_t column : columns) {
    const auto it = book_.typeSettings().find(column);
    if (it != book_.typeSettings().end() && it->second == ColumnTypeSetting::date) {
      dates.push_back(column);
    }
  }
  if (dates.empty()) return;
  // The lambda captures nothing and gets its state as parameters, which the coroutine frame keeps
  // across each wait; captures would live only as long as the lambda object.
  auto body = [](std::weak_ptr<DocumentModel> weak, std::vector<int64_t> dates) -> Task<void> {
    for (const int64_t column : dates) {
      std::shared_ptr<DocumentModel> self = weak.lock();
      if (!self) co_return;
      const auto it = self->book_.typeSettings().find(column);
      // The setting is read again for each column, since it may have changed while an earlier one
      // was being checked.
      if (it == self->book_.typeSettings().end() || it->second != ColumnTypeSetting::date) continue;
      const Task<std::shared_ptr<const ColumnData>> checking = self->columnData(column);
      // The loop lets go of the document before waiting, so it does not itself hold the document
      // through the scan; the next round locks it again or stops.
      self.reset();
      co_await checking;
    }
  };
  // Its own task on the main actor: it outlives neither the document nor
  // its caller's wishes, and no caller's cancellation cuts the checks.
  (void)detached(
      [body, weak = weak_from_this(), dates = std::move(dates)] { return body(weak, dates); },
      services_.runtime.main());
}

bool DocumentModel::alignsTrailing(int64_t column) const {
  assertOnMain();
  // A left or right setting decides at once; an automatic one falls through to the type, where
  // only numbers sit at the trailing edge.
  if (const auto it = book_.alignSettings().find(column); it != book_.alignSettings().end()) {
    if (it->second == ColumnAlignSetting::left) return false;
    if (it->second == ColumnAlignSetting::right) return true;
  }
  return columnType(column) == ColumnType::number;
}

void DocumentModel::refreshColumnAlignments() {
  assertOnMain();
  columnLayout_.realignAll(typeAlignments());
}

}  // namespace tsr
