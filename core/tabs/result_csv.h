#pragma once

// A query result as the bytes of a result file: UTF-8 without byte-order
// mark, comma, double quote, LF after every line, the header line first. This
// is the one dialect CSVFile::openResult reads back without detection, so a
// result written here reads back as the same table.
//
// A field is quoted only when it holds LF, CR, a double quote or a comma
// (each inner double quote doubled); an empty text is never quoted. The text
// of every cell is exactly QueryTable::cell's.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/foundation/thread_pool.h"
#include "core/platform/byte_buffer.h"
#include "core/query/query_table.h"

namespace tsr::ResultCSV {

// Rows one encoding chunk handles.
inline constexpr int64_t chunkRows = 20000;

// The whole file. Up to chunkRows rows in one pass on the calling thread;
// more in chunks of chunkRows rows run on `executor` beside the caller,
// joined in chunk order into one buffer that is handed out without a copy.
// The bytes do not depend on the chunking. Runs to its end even when the
// caller is cancelled; never fails.
Bytes data(const QueryTable& of, Executor& executor = ThreadPool::shared());

// One line of the fields, separators, quoting and LF included.
void appendLine(std::span<const std::string> fields, std::vector<uint8_t>& to);
// The lines of the result rows [from, until), in order, 0 <= from <= until <=
// of.rowCount().
void appendRows(const QueryTable& of, int64_t from, int64_t until, std::vector<uint8_t>& to);

}  // namespace tsr::ResultCSV

namespace tsr {

// The count with a comma before every group of three digits from the right,
// whatever the locale: 1234567 gives 1,234,567.
std::string groupedCount(int64_t count);

}  // namespace tsr
