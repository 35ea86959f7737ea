#include "core/view/selection_sum.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tsr::ViewEngine {
namespace {

// The positions of a range that the row list covers; a range past its end
// would read past it.
Chunk clamped(const std::vector<uint32_t>* rows, Chunk range) {
  Chunk c{std::max<int64_t>(range.lower, 0), range.upper};
  if (rows) c.upper = std::min<int64_t>(c.upper, static_cast<int64_t>(rows->size()));
  if (c.upper < c.lower) c.upper = c.lower;
  return c;
}

std::vector<Chunk> positionChunks(Chunk range) {
  std::vector<Chunk> list = chunks(range.upper - range.lower);
  for (Chunk& c : list) {
    c.lower += range.lower;
    c.upper += range.lower;
  }
  return list;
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
    const size_t keyCount = d.keys.size();
    const size_t decimalCount = d.decimals.size();
    const int64_t before = s.numbers;
    for (int64_t p = positions.lower; p < positions.upper; ++p) {
      const size_t row = rows ? (*rows)[static_cast<size_t>(p)] : static_cast<size_t>(p);
      if (row >= keyCount) continue;
      const double x = d.keys[row];
      if (std::isnan(x)) continue;
      if (std::isinf(x)) {
        (x > 0 ? s.positive : s.negative) = true;
      } else {
        const double t = s.total + x;
        s.compensation += std::abs(s.total) >= std::abs(x) ? (s.total - t) + x : (x - t) + s.total;
        s.total = t;
      }
      ++s.numbers;
      if (row < decimalCount) s.decimals = std::max<int64_t>(s.decimals, d.decimals[row]);
    }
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

Task<Sum> sum(const CSVTable&, const Overlay&, std::optional<std::vector<uint32_t>> rows, Chunk range,
              std::vector<int64_t> columns, ColumnDataMap data, Executor& executor) {
  return spawn(executor, [rows = std::move(rows), range, columns = std::move(columns), data = std::move(data),
                          &executor] {
    const std::vector<uint32_t>* list = rows ? &*rows : nullptr;
    const std::vector<Chunk> positions = positionChunks(clamped(list, range));
    auto body = [&](const Chunk& c) { return sumChunk(list, c, columns, data); };
    if (positions.size() == 1) return mergeSums({body(positions.front())});
    return mergeSums(mapChunks(positions, body, executor));
  });
}

}  // namespace tsr::ViewEngine
