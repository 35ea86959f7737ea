#pragma once

// The different texts of one column with how many rows hold each, most rows
// first, ties by the first row that holds them. Every row of the edited
// table counts, whatever the view's filters. Texts are told apart by their
// canonical (NFC) forms, so composed and decomposed accents are one value,
// shown as the first row that holds it writes it; case and blanks count.
//
// Chunks gather their counts in maps split by hash into shards; the shards
// then merge side by side, and only the first `limit` entries become values.
// Counts and first rows merge exactly, so the result does not depend on the
// order in which chunks or shards finish.

#include <cstdint>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/selection_summary.h"

namespace tsr::ViewEngine {

// Off the caller's thread. At most max(limit, 0) values; none for a column
// outside the overlay's columns. Polls no cancellation.
Task<std::vector<DistinctValue>> distinctValues(const CSVTable& table, const Overlay& overlay, int64_t column,
                                                int64_t limit, Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
