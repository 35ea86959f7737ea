#pragma once

// The steps after a query's filter: its rows ordered by the sort keys, cut
// to the limit, and the columns it shows picked. The sort reuses the view
// engine's sorted columns and its stable key sort, so a query orders rows
// exactly as the grid does (the same collation, keys, and places for blanks
// and misfits); several keys sort stably on integer ranks, never comparing
// cells. Nothing here copies a cell.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query_table.h"
#include "core/view/column_data.h"
#include "core/view/text_collation.h"
#include "core/view/view_state.h"

namespace tsr::QueryEngine {

// A resolved sort key: a snapshot column and its direction.
struct SortKey {
  int64_t column = 0;
  bool ascending = true;
  bool operator==(const SortKey&) const = default;
};

// One rank per row number 0 ..< rowCount: the groups of equal keys counted
// in the direction's order from 0, then the misfits, then the blanks (and
// rows the column does not place); the same order ViewEngine::rows gives.
std::vector<uint32_t> ranks(const SortedColumn& column, bool ascending, int64_t rowCount,
                            Executor& executor = ThreadPool::shared());

// The rows (every snapshot row when null) ordered by the keys, first key
// first; rows equal in every key keep their order. Each key's sorted column
// comes from the snapshot's `sorted`, else is built once from its column
// data and stored there, which is the only change made to the snapshot: it
// must outlive the task, and the caller leaves it alone until the task ends.
// A key on a column without column data orders nothing. One key over rows
// in file order reads its sorted column once through a mask; otherwise each
// key costs a rank pass, and the ranks of keys whose widths fit in 64 bits
// share one stable integer sort. The list is always present (shared, so
// awaiting it copies no row). Polls cancellation before each key and ends
// early with an incomplete list its caller drops.
Task<RowList> sortRows(RowList rows, std::vector<SortKey> keys, QuerySnapshot& snapshot, TextCollation collation,
                       Executor& executor = ThreadPool::shared());

// The first `count` rows of sortRows' order by the keys, ties as there,
// found without ordering the rest: the first key keeps the rows that may be
// among the first (for a text, by its first key bytes), only the group of
// equal rows the cut falls in goes on to the next key, and only the kept
// rows are ordered. Rows are listed once, each below the row count. The
// snapshot is read, never changed; a key's sorted column found there is
// read as ranks. Absent for one key whose sorted column is in the
// snapshot: the caller then reads it and cuts.
Task<std::optional<RowList>> topRows(RowList rows, std::vector<SortKey> keys, int64_t count,
                                     const QuerySnapshot& snapshot, TextCollation collation,
                                     Executor& executor = ThreadPool::shared());

// The first `count` (at least 1) rows: a list keeps at most its first count
// entries; every row (null) becomes 0 ..< count when count is below
// rowCount, else stays every row.
RowList limit(RowList rows, int64_t count, int64_t rowCount);

// The result table: the run's snapshot and rows, and the source's columns at
// the chosen positions (the selected indexes in written order, repeats
// kept, else the source's shown ones), all shown, without a name. A
// column's type and date order come from the snapshot's column data where
// the run or the document computed it, else from the source.
QueryTable project(const QueryTable& source, QuerySnapshot snapshot, RowList rows,
                   const std::optional<std::vector<int64_t>>& selected);

}  // namespace tsr::QueryEngine
