#pragma once

// Ordering rows by key. A number, date or boolean column is sorted once into
// a SortedColumn; either direction and any set of kept rows is then read from
// it without sorting again. Under it lies one stable sort of unsigned 64-bit
// keys with their rows (a radix sort from 2048 keys), which the text order
// also uses for its packed collation words, and the engine's stable
// comparison sorts, all on one merge sort.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/parallel_map.h"
#include "core/foundation/thread_pool.h"
#include "core/view/column_data.h"
#include "core/view/merge_sort.h"

namespace tsr::ViewEngine {

// The unsigned word whose order is the key's numeric order (-0 as +0,
// -infinity first). Only for keys that are not NaN.
uint64_t sortBits(double key);

// Sorts keys ascending (unsigned) with each row beside its key; equal keys
// keep their order. Large inputs spread their radix passes over `executor`;
// the result is the same on any number of threads. Both arrays must have the
// same length.
void sort(std::vector<uint64_t>& keys, std::vector<uint32_t>& rows,
          Executor& executor = ThreadPool::shared());

// Rows 0..rowCount-1 placed by the column's keys: valued rows by key (ties
// by row), misfit rows, then blank rows (also every row past the keys).
// The caller passes under 2^32 rows. Large columns are cut into blocks on
// the executor; the result is the same on any number of threads.
SortedColumn sortedColumn(const ColumnData& data, int64_t rowCount, Executor& executor = ThreadPool::shared());

// n flags written side by side: fill(lower, upper, flags) sets flags[lower,
// upper) of blocks that span whole words of the bit vector, so no two threads
// write one word (one block for small n).
template <typename Fill>
std::vector<bool> flagsInBlocks(size_t n, Fill fill, Executor& executor = ThreadPool::shared());

// The group flags of n sorted entries: entry 0 starts a group, and entry i
// starts one unless sameAsBefore(i) (called for 0 < i < n, from several
// threads at once on large inputs).
template <typename Same>
std::vector<bool> groupStarts(size_t n, Same sameAsBefore, Executor& executor = ThreadPool::shared());

// The rows in view order: ascending, or the groups from last to first with
// each group's rows as they stand; then misfits, then blanks. A row is kept
// when there is no mask, or it lies inside the mask and its entry is true.
// Without a mask the descending order is placed in blocks on the executor.
std::vector<uint32_t> rows(const SortedColumn& column, bool ascending,
                           const std::vector<bool>* kept = nullptr,
                           Executor& executor = ThreadPool::shared());

// Indices 0..n-1 by key, ties by index.
std::vector<int64_t> keyOrder(const std::vector<uint64_t>& keys);

template <typename T>
std::vector<T> permuted(const std::vector<T>& values, const std::vector<int64_t>& by) {
  std::vector<T> out;
  out.reserve(by.size());
  for (int64_t index : by) out.push_back(values[static_cast<size_t>(index)]);
  return out;
}

// Four histograms of 65536 counts, one per 16-bit digit (digit 0 the lowest):
// entry 65536 * d + v counts the keys whose digit d is v.
std::vector<int64_t> radixHistogram(const std::vector<uint64_t>& keys);

// Sorts indices in place, stably: a before b when before(a, b).
template <typename Index, typename Before>
void sortIndices(std::vector<Index>& indices, Before before) {
  mergeSort(indices, [&before](const Index& a, const Index& b) { return bool(before(a, b)); });
}

// The indices lower..upper-1 sorted stably by `before`.
template <typename Before>
std::vector<int64_t> sortedIndices(int64_t lower, int64_t upper, Before before) {
  std::vector<int64_t> indices;
  if (upper > lower) indices.reserve(static_cast<size_t>(upper - lower));
  for (int64_t i = lower; i < upper; ++i) indices.push_back(i);
  sortIndices(indices, std::move(before));
  return indices;
}

// One distinct cell text with how many rows hold it and the first of them.
struct DistinctEntry {
  std::string text;
  int64_t count = 0;
  int64_t firstRow = 0;
  bool operator==(const DistinctEntry&) const = default;
};

// Most rows first; equal counts by first row.
void sortDistinct(std::vector<DistinctEntry>& entries);

template <typename Fill>
std::vector<bool> flagsInBlocks(size_t n, Fill fill, Executor& executor) {
  // Blocks are multiples of 4096 bits: whole words on any word size.
  constexpr size_t kBits = 4096;
  constexpr size_t kBlockAtLeast = size_t{1} << 17;
  std::vector<bool> flags(n);
  const size_t words = (n + kBits - 1) / kBits;
  const size_t blocks = n < 2 * kBlockAtLeast
                            ? 1
                            : std::min(static_cast<size_t>(std::max(executor.concurrency(), 1)), n / kBlockAtLeast);
  parallelMap(
      static_cast<int64_t>(blocks),
      [&](int64_t b) {
        const size_t lower = std::min(n, words * static_cast<size_t>(b) / blocks * kBits);
        const size_t upper = std::min(n, words * static_cast<size_t>(b + 1) / blocks * kBits);
        if (upper > lower) fill(lower, upper, flags);
        return true;
      },
      executor);
  return flags;
}

template <typename Same>
std::vector<bool> groupStarts(size_t n, Same sameAsBefore, Executor& executor) {
  return flagsInBlocks(
      n,
      [&](size_t lower, size_t upper, std::vector<bool>& flags) {
        for (size_t i = lower; i < upper; ++i) flags[i] = i == 0 || !sameAsBefore(i);
      },
      executor);
}

}  // namespace tsr::ViewEngine

namespace tsr::ViewEngine {

// sortIndices over the executor's threads: blocks sorted side by side, then
// merged pairwise. The same stable result; `before` is called from several
// threads at once, and any comparison, even an inconsistent one, still
// leaves a permutation.
template <typename Index, typename Before>
void sortIndices(std::vector<Index>& indices, Before before, Executor& executor) {
  constexpr size_t kBlockAtLeast = 4096;
  const size_t n = indices.size();
  const size_t blocks = std::min(static_cast<size_t>(std::max(executor.concurrency(), 1)), n / kBlockAtLeast);
  auto less = [&before](const Index& a, const Index& b) { return bool(before(a, b)); };
  if (blocks <= 1) {
    mergeSort(indices, less);
    return;
  }
  std::vector<size_t> bounds;
  for (size_t i = 0; i <= blocks; ++i) bounds.push_back(i * n / blocks);
  Index* items = indices.data();
  parallelMap(
      static_cast<int64_t>(blocks),
      [&](int64_t b) {
        mergeSort(items + bounds[b], bounds[b + 1] - bounds[b], less);
        return true;
      },
      executor);
  while (bounds.size() > 2) {
    const size_t runs = bounds.size() - 1;
    parallelMap(
        static_cast<int64_t>(runs / 2),
        [&](int64_t p) {
          std::vector<Index> buffer;
          const size_t r = 2 * static_cast<size_t>(p);
          merge_sort_detail::merge(items, bounds[r], bounds[r + 1], bounds[r + 2], buffer, less);
          return true;
        },
        executor);
    std::vector<size_t> merged{0};
    for (size_t r = 0; r + 1 < runs; r += 2) merged.push_back(bounds[r + 2]);
    if (runs % 2 == 1) merged.push_back(bounds[runs]);
    bounds = std::move(merged);
  }
}

}  // namespace tsr::ViewEngine
