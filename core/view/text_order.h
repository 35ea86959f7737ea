#pragma once

// The ascending text order of a column in a locale's case-insensitive order,
// ties by row. Rows are placed by radix sorting their packed key words; only
// runs of equal words are looked at again, through their whole keys and,
// where a run holds a non-ASCII text, through the locale's comparison of the
// decoded texts. A column with a foreign cell (no key) is sorted instead by
// one comparison mixing key order and the locale's comparison.

#include <cstdint>
#include <functional>
#include <string>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/column_data.h"
#include "core/view/text_collation.h"
#include "core/view/text_part.h"

namespace tsr::ViewEngine {

// The decoded (UTF-8) text of a row of the column. Called from several
// threads at once.
using CellText = std::function<std::string(uint32_t row)>;

// `order` and `startsGroup` for the keyed and foreign rows, `blanks` the
// blank rows, `misfits` empty.
SortedColumn orderText(TextPart merged, const CellText& text, const TextCollation& collation,
                       Executor& executor = ThreadPool::shared());

// The text order of column `column` (a position the overlay shows), off the
// caller's thread: its parts built chunk by chunk, merged and ordered. The
// caller passes under 2^32 rows. Never fails and polls no cancellation.
Task<SortedColumn> textOrder(const CSVTable& table, const Overlay& overlay, int64_t column,
                             const TextCollation& collation, Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
