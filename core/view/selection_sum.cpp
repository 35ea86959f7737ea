/*
 * Adds up the numeric keys of the selected columns over a range of view positions. Both the
 * immediate and the background sum clamp the range, cut it into chunks, sum each chunk column by
 * column and merge the parts in order. Sharing those steps is what keeps their results equal, so a
 * change to the cutting or merging must reach both.
 */
#include "core/view/selection_sum.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tsr::ViewEngine {
namespace {

// The positions of a range that the row list covers; a range past its end
// would read past it.
Chunk clamped(const std::vector<uint32_t>* rows, Chunk range) {
  // With five listed rows, 8..<12 first becomes 8..<5 and then the empty 8..<8. Without a list the
  // upper end stays as given, and sumColumn skips rows past the keys.
  Chunk c{std::max<int64_t>(range.lower, 0), range.upper};
  if (rows) c.upper = std::min<int64_t>(c.upper, static_cast<int64_t>(rows->size()));
  if (c.upper < c.lower) c.upper = c.lower;
  return c;
}

std::vector<Chunk> positionChunks(Chunk range) {
  // The cuts are made from zero and then shifted, so they depend on the range's length alone.
  std::vector<Chunk> list = chunks(range.upper - range.lower);
  for (Chunk& c : list) {
    c.lower += range.lower;
    c.upper += range.lower;
  }
  return list;
}

// One column over positions: `Listed` reads rows through the list. Finite
// keys, the common case, are tested first and summed without other checks.
template <bool Listed>
void sumColumn(const std::vector<uint32_t>* rows, Chunk positions, const ColumnData& d, Sum& s) {
  const double* keys = d.keys.data();
  const size_t keyCount = d.keys.size();
  const uint8_t* decimals = d.decimals.data();
  const size_t decimalCount = d.decimals.size();
  double total = s.total, compensation = s.compensation;
  int64_t numbers = s.numbers, most = s.decimals;
  for (int64_t p = positions.lower; p < positions.upper; ++p) {
    const size_t row = Listed ? (*rows)[static_cast<size_t>(p)] : static_cast<size_t>(p);
    if (row >= keyCount) continue;
    const double x = keys[row];
    if (std::isfinite(x)) {
      const double t = total + x;
      // Recovers what the addition rounded away, subtracting from the larger operand: with total
      // 1e16 and x 1, t stays 1e16 and the lost 1 goes here. Compiler options that reorder
      // floating-point arithmetic could cancel this to zero.
      compensation += std::abs(total) >= std::abs(x) ? (total - t) + x : (x - t) + total;
      total = t;
    } else if (std::isnan(x)) {
      continue;
    } else {
      (x > 0 ? s.positive : s.negative) = true;
    }
    ++numbers;
    if (row < decimalCount) most = std::max<int64_t>(most, decimals[row]);
  }
  s.total = total;
  s.compensation = compensation;
  s.numbers = numbers;
  s.decimals = most;
}

}  // namespace

Sum sumChunk(const std::vector<uint32_t>* rows, Chunk positions, const std::vector<int64_t>& columns,
             const ColumnDataMap& data) {
  Sum s;
  positions = clamped(rows, positions);
  for (const int64_t column : columns) {
    const auto found = data.find(column);
    if (found == data.end() || !found->second || found->second->info.type != ColumnType::number) continue;
    const ColumnData& d = *found->second;
    const int64_t before = s.numbers;
    if (rows) sumColumn<true>(rows, positions, d, s);
    else sumColumn<false>(rows, positions, d, s);
    // The count before the column shows whether it added anything: a column of NaN keys alone does
    // not make the sum plain.
    if (!d.percent && s.numbers > before) s.plain = true;
  }
  return s;
}

Sum mergeSums(const std::vector<Sum>& parts) {
  Sum out;
  double T = 0, C = 0;
  for (const Sum& part : parts) {
    const double t = part.total, c = part.compensation;
    const double s1 = T + t;
    const double e1 = std::abs(t) > std::abs(T) ? (t - s1) + T : (T - s1) + t;
    const double s2 = s1 + c;
    const double e2 = std::abs(c) > std::abs(s1) ? (c - s2) + s1 : (s1 - s2) + c;
    T = s2;
    // Gathers the errors of both additions, the part's total and its compensation. Merging (1e16,
    // 1) with (-1e16, 0) leaves T at 0 and C at 1, so the sum is still 1.
    C = (C + e1) + e2;
    out.numbers += part.numbers;
    out.decimals = std::max(out.decimals, part.decimals);
    out.positive = out.positive || part.positive;
    out.negative = out.negative || part.negative;
    out.plain = out.plain || part.plain;
  }
  out.total = T;
  out.compensation = C;
  return out;
}

Sum sumNow(const std::vector<uint32_t>* rows, Chunk range, const std::vector<int64_t>& columns,
           const ColumnDataMap& data) {
  std::vector<Sum> parts;
  for (const Chunk& c : positionChunks(clamped(rows, range))) parts.push_back(sumChunk(rows, c, columns, data));
  return mergeSums(parts);
}

Task<Sum> sum(const CSVTable& table, const Overlay& overlay, std::optional<std::vector<uint32_t>> rows,
              Chunk range, std::vector<int64_t> columns, ColumnDataMap data, Executor& executor) {
  RowList shared;
  // No list stays null and means every row; a list that is present but empty sums nothing.
  if (rows) shared = std::make_shared<const std::vector<uint32_t>>(std::move(*rows));
  return sum(table, overlay, std::move(shared), range, std::move(columns), std::move(data), executor);
}

Task<Sum> sum(const CSVTable&, const Overlay&, RowList rows, Chunk range, std::vector<int64_t> columns,
              ColumnDataMap data, Executor& executor) {
  // The task owns the list, columns and data, so the caller may drop its own; the executor is held
  // by reference and must outlive the task.
  return spawn(executor, [rows = std::move(rows), range, columns = std::move(columns), data = std::move(data),
                          &executor] {
    const std::vector<uint32_t>* list = rows.get();
    const std::vector<Chunk> positions = positionChunks(clamped(list, range));
    auto body = [&](const Chunk& c) { return sumChunk(list, c, columns, data); };
    // A lone chunk is merged too, because merging folds compensation into total and sumNow does
    // the same.
    if (positions.size() == 1) return mergeSums({body(positions.front())});
    return mergeSums(mapChunks(positions, body, executor));
  });
}

}  // namespace tsr::ViewEngine
