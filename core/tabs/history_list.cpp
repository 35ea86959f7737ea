#include "core/tabs/history_list.h"

#include <algorithm>

#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

constexpr RawValueTable<HistoryRecallVia, 2> kRecallVias{{
    {HistoryRecallVia::keys, "keys"},
    {HistoryRecallVia::list, "list"},
}};

// A taken key that puts `text` into the bar.
HistoryStep recallStep(std::string text, std::optional<HistoryRecallVia> event) {
  HistoryStep step;
  step.used = true;
  step.recall = std::move(text);
  step.event = event;
  step.changed = true;
  return step;
}

}  // namespace

std::string_view rawValue(HistoryRecallVia via) { return rawValueIn(kRecallVias, via); }
std::optional<HistoryRecallVia> historyRecallViaFromRawValue(std::string_view raw) {
  return valueIn(kRecallVias, raw);
}

HistoryStep HistoryListState::up(bool caretAtStart, std::string_view barText,
                                 const std::vector<std::string>& history) {
  if (list_) {
    const int64_t older = list_->selected + 1;
    if (older < static_cast<int64_t>(list_->entries.size())) return select(older);
    HistoryStep unchanged;
    unchanged.used = true;  // at the oldest entry the key is still taken
    return unchanged;
  }
  // With text in the bar the key moves the caret, unless it already stands
  // at the start; an empty bar opens the list wherever the caret is.
  if (!caretAtStart && !barText.empty()) return {};
  if (history.empty()) return {};
  const size_t count = std::min<size_t>(history.size(), kLimit);
  HistoryList list;
  list.entries.assign(history.rbegin(), history.rbegin() + static_cast<std::ptrdiff_t>(count));
  list_ = std::move(list);
  typed_ = std::string(barText);
  HistoryStep step = recallStep(list_->entries.front(), HistoryRecallVia::keys);
  step.clearAction = true;  // the action message would hide the list's key hints
  return step;
}

HistoryStep HistoryListState::down() {
  if (!list_) return {};
  if (list_->selected >= 1) return select(list_->selected - 1);
  return restoreTyped();
}

HistoryStep HistoryListState::pick(int64_t index) {
  if (!list_ || index < 0 || index >= static_cast<int64_t>(list_->entries.size())) return {};
  std::string entry = list_->entries[static_cast<size_t>(index)];
  close();
  return recallStep(std::move(entry), HistoryRecallVia::list);
}

HistoryStep HistoryListState::dismiss() {
  if (!list_) return {};
  return restoreTyped();
}

HistoryStep HistoryListState::select(int64_t index) {
  list_->selected = index;
  return recallStep(list_->entries[static_cast<size_t>(index)], HistoryRecallVia::keys);
}

HistoryStep HistoryListState::restoreTyped() {
  std::string typed = std::move(typed_);
  close();
  return recallStep(std::move(typed), std::nullopt);
}

}  // namespace tsr
