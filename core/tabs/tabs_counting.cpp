#include <optional>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/query/query_table.h"
#include "core/tabs/tabs_model.h"
#include "core/tabs/value_counts.h"

namespace tsr {

void TabsModel::startCounting(DocumentModel& source, int64_t column, const ValueCountKey& key) {
  assertOnMain();
  if (counts_.countingKey() == key) return;
  // Taken now: edits made while the count runs stay out of it.
  QueryTable table = queryTable(source);
  const Runtime runtime = original_->runtime();
  // A task of its own that nothing cancels; it holds the model weakly, and
  // one started later lets it run on and land under its own key.
  Task<void> task = detached(
      [weak = weak_from_this(), table = std::move(table), column, key, runtime]() -> Task<void> {
        Task<std::optional<std::vector<ValueCount>>> counting = spawn(runtime.compute(), [&] {
          return countValues(table, column, completionValueLimit, runtime.compute());
        });
        std::optional<std::vector<ValueCount>> values = co_await counting;
        if (const auto self = weak.lock()) self->countLanded(key, std::move(values));
      },
      runtime.main());
  counts_.start(key, std::move(task));
}

void TabsModel::countLanded(const ValueCountKey& key, std::optional<std::vector<ValueCount>> values) {
  counts_.landed(key, std::move(values));
  refreshCompletion();
  changed();
}

Task<void> TabsModel::completionSettled() {
  assertOnMain();
  const auto self = shared_from_this();
  while (counts_.isCounting()) {
    const Task<void> pending = counts_.counting();
    co_await pending;
  }
}

}  // namespace tsr
