#include "core/view/key_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/mman.h>

#include "core/foundation/faulted_vector.h"
#include "core/foundation/parallel_map.h"

namespace tsr::ViewEngine {
namespace {

constexpr size_t kRadixFrom = 2048;
constexpr size_t kDigitValues = 65536;
// Below this a pass is cheaper than handing blocks to helpers.
constexpr size_t kParallelFrom = size_t{1} << 17;
constexpr size_t kBlockAtLeast = size_t{1} << 16;

uint32_t digit(uint64_t key, int d) { return static_cast<uint32_t>(key >> (16 * d)) & 0xFFFF; }

struct Block {
  size_t lower;
  size_t upper;
};

// Contiguous blocks, one per helper the executor offers; one for small inputs.
std::vector<Block> blocksFor(size_t n, Executor& executor) {
  size_t count = 1;
  if (n >= kParallelFrom && executor.concurrency() > 1)
    count = std::min(static_cast<size_t>(executor.concurrency()), n / kBlockAtLeast);
  count = std::max<size_t>(count, 1);
  std::vector<Block> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back({i * n / count, (i + 1) * n / count});
  return blocks;
}

std::vector<int64_t> histogramOf(const uint64_t* keys, size_t lower, size_t upper) {
  std::vector<int64_t> counts(4 * kDigitValues, 0);
  for (size_t i = lower; i < upper; ++i) {
    const uint64_t key = keys[i];
    ++counts[digit(key, 0)];
    ++counts[kDigitValues + digit(key, 1)];
    ++counts[2 * kDigitValues + digit(key, 2)];
    ++counts[3 * kDigitValues + digit(key, 3)];
  }
  return counts;
}

std::vector<int64_t> histogram(const std::vector<uint64_t>& keys, Executor& executor) {
  const auto blocks = blocksFor(keys.size(), executor);
  if (blocks.size() == 1) return histogramOf(keys.data(), 0, keys.size());
  auto parts = parallelMap(
      static_cast<int64_t>(blocks.size()),
      [&](int64_t b) { return histogramOf(keys.data(), blocks[b].lower, blocks[b].upper); },
      executor);
  std::vector<int64_t> total = std::move(parts[0]);
  for (size_t b = 1; b < parts.size(); ++b)
    for (size_t v = 0; v < total.size(); ++v) total[v] += parts[b][v];
  return total;
}

// One stable scatter of every entry by digit d into the spare arrays. Each
// block writes its entries of a digit value after those of earlier blocks,
// so the parallel pass places every entry exactly where a serial one would.
void scatter(int d, const int64_t* counts, const uint64_t* keys, const uint32_t* rows,
             uint64_t* toKeys, uint32_t* toRows, size_t n, Executor& executor) {
  std::vector<size_t> starts(kDigitValues);
  size_t running = 0;
  for (size_t v = 0; v < kDigitValues; ++v) {
    starts[v] = running;
    running += static_cast<size_t>(counts[v]);
  }
  const auto blocks = blocksFor(n, executor);
  if (blocks.size() == 1) {
    for (size_t i = 0; i < n; ++i) {
      const size_t at = starts[digit(keys[i], d)]++;
      toKeys[at] = keys[i];
      toRows[at] = rows[i];
    }
    return;
  }
  const int64_t blockCount = static_cast<int64_t>(blocks.size());
  auto blockCounts = parallelMap(
      blockCount,
      [&](int64_t b) {
        std::vector<size_t> own(kDigitValues, 0);
        for (size_t i = blocks[b].lower; i < blocks[b].upper; ++i) ++own[digit(keys[i], d)];
        return own;
      },
      executor);
  for (size_t v = 0; v < kDigitValues; ++v) {
    size_t next = starts[v];
    for (auto& own : blockCounts) {
      const size_t mine = own[v];
      own[v] = next;
      next += mine;
    }
  }
  parallelMap(
      blockCount,
      [&](int64_t b) {
        auto& next = blockCounts[static_cast<size_t>(b)];
        for (size_t i = blocks[b].lower; i < blocks[b].upper; ++i) {
          const size_t at = next[digit(keys[i], d)]++;
          toKeys[at] = keys[i];
          toRows[at] = rows[i];
        }
        return true;
      },
      executor);
}

// A scatter pass writes to 65536 places at once; on small pages nearly every
// write misses the TLB. The spare pair lies on huge pages, where the system
// grants them. Left uninitialised: the pass that writes a page first is the
// one that faults it in, on its own thread.
template <typename T>
struct ScatterArray {
  static constexpr size_t kHuge = size_t{1} << 21;
  struct Free {
    void operator()(T* items) const { std::free(items); }
  };
  std::unique_ptr<T, Free> items;

  explicit ScatterArray(size_t n) {
    const size_t bytes = (n * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    items.reset(static_cast<T*>(std::aligned_alloc(kHuge, bytes)));
    if (!items) throw std::bad_alloc();
    madvise(items.get(), bytes, MADV_HUGEPAGE);
  }
  T* data() const { return items.get(); }
};


// The groups of equal keys of a sorted column from last to first, each
// group's rows as they stand, appended to out. An entry at i of a group
// [a, b) of the order goes to n - b + (i - a), so every block of the order
// writes its entries straight to their places, from `to` on.
void placeDescending(const SortedColumn& column, uint32_t* to, Executor& executor) {
  const std::vector<uint32_t>& order = column.order;
  const std::vector<bool>& flags = column.startsGroup;
  const size_t n = order.size();
  const size_t flagged = std::min(flags.size(), n);
  // Past the flags no group starts.
  auto starts = [&](size_t i) { return i == 0 || (i < flagged && flags[i]); };
  const std::vector<Block> blocks = blocksFor(n, executor);
  struct Starts {
    size_t first;  // n: none in the block
    size_t last;
  };
  const std::vector<Starts> inBlock = parallelMap(
      static_cast<int64_t>(blocks.size()),
      [&](int64_t b) {
        Starts found{n, n};
        for (size_t i = blocks[b].lower; i < blocks[b].upper; ++i) {
          if (!starts(i)) continue;
          if (found.first == n) found.first = i;
          found.last = i;
        }
        return found;
      },
      executor);
  parallelMap(
      static_cast<int64_t>(blocks.size()),
      [&](int64_t b) {
        const size_t lower = blocks[b].lower;
        const size_t upper = blocks[b].upper;
        // The start of the group the block begins in, and the start of the
        // first group after the block.
        size_t a = 0;
        for (size_t c = static_cast<size_t>(b); c-- > 0;) {
          if (inBlock[c].last != n) {
            a = inBlock[c].last;
            break;
          }
        }
        if (inBlock[b].first == lower) a = lower;
        size_t after = n;
        for (size_t c = static_cast<size_t>(b) + 1; c < blocks.size(); ++c) {
          if (inBlock[c].first != n) {
            after = inBlock[c].first;
            break;
          }
        }
        for (size_t i = lower; i < upper;) {
          size_t j = i + 1;
          while (j < upper && !starts(j)) ++j;
          const size_t end = j < upper ? j : after;
          uint32_t* place = to + (n - end + (i - a));
          if (j - i == 1) {
            *place = order[i];
          } else {
            std::copy(order.begin() + static_cast<std::ptrdiff_t>(i),
                      order.begin() + static_cast<std::ptrdiff_t>(j), place);
          }
          a = j;
          i = j;
        }
        return true;
      },
      executor);
}

}  // namespace

uint64_t sortBits(double key) {
  const uint64_t bits = key == 0 ? 0 : std::bit_cast<uint64_t>(key);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

std::vector<int64_t> keyOrder(const std::vector<uint64_t>& keys) {
  std::vector<int64_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  const uint64_t* k = keys.data();
  mergeSort(order, [k](int64_t a, int64_t b) { return k[a] < k[b] || (k[a] == k[b] && a < b); });
  return order;
}

std::vector<int64_t> radixHistogram(const std::vector<uint64_t>& keys) {
  return histogramOf(keys.data(), 0, keys.size());
}

void sort(std::vector<uint64_t>& keys, std::vector<uint32_t>& rows, Executor& executor) {
  const size_t n = keys.size();
  if (n < 2) return;
  if (n < kRadixFrom) {
    const auto order = keyOrder(keys);
    keys = permuted(keys, order);
    rows = permuted(rows, order);
    return;
  }
  // The counts come from the input and stay true: a pass only moves keys.
  const std::vector<int64_t> counts = histogram(keys, executor);
  std::vector<int> digits;
  for (int d = 0; d < 4; ++d) {
    const int64_t* digitCounts = counts.data() + kDigitValues * static_cast<size_t>(d);
    // A digit every key shares moves nothing.
    if (std::find(digitCounts, digitCounts + kDigitValues, static_cast<int64_t>(n)) ==
        digitCounts + kDigitValues)
      digits.push_back(d);
  }
  if (digits.empty()) return;
  // Passes go back and forth between the caller's arrays and one spare
  // pair, so only that pair is fresh memory; after an odd number of passes
  // the spare pair is copied back, block by block.
  const size_t passes = digits.size();
  ScatterArray<uint64_t> spareKeys(n);
  ScatterArray<uint32_t> spareRows(n);
  for (size_t pass = 0; pass < passes; ++pass) {
    const bool intoSpare = pass % 2 == 0;
    scatter(digits[pass], counts.data() + kDigitValues * static_cast<size_t>(digits[pass]),
            intoSpare ? keys.data() : spareKeys.data(), intoSpare ? rows.data() : spareRows.data(),
            intoSpare ? spareKeys.data() : keys.data(), intoSpare ? spareRows.data() : rows.data(), n, executor);
  }
  if (passes % 2 == 1) {
    const std::vector<Block> blocks = blocksFor(n, executor);
    parallelMap(
        static_cast<int64_t>(blocks.size()),
        [&](int64_t b) {
          std::copy(spareKeys.data() + blocks[b].lower, spareKeys.data() + blocks[b].upper,
                    keys.data() + blocks[b].lower);
          std::copy(spareRows.data() + blocks[b].lower, spareRows.data() + blocks[b].upper,
                    rows.data() + blocks[b].lower);
          return true;
        },
        executor);
  }
}

SortedColumn sortedColumn(const ColumnData& data, int64_t rowCount, Executor& executor) {
  SortedColumn column;
  const size_t n = static_cast<size_t>(std::max<int64_t>(rowCount, 0));
  const double* keyOf = data.keys.data();
  const size_t keyed = std::min(n, data.keys.size());
  auto keyAt = [&](size_t i) { return i < keyed ? keyOf[i] : ColumnData::blankKey(); };
  // A count pass, then every block writes its rows straight to their places.
  struct Counts {
    size_t valued = 0;
    size_t misfits = 0;
  };
  const std::vector<Block> blocks = blocksFor(n, executor);
  const auto blockCount = static_cast<int64_t>(blocks.size());
  std::vector<Counts> at = parallelMap(
      blockCount,
      [&](int64_t b) {
        Counts c;
        for (size_t i = blocks[b].lower; i < blocks[b].upper; ++i) {
          const double key = keyAt(i);
          if (!std::isnan(key)) ++c.valued;
          else if (ColumnData::isMisfitKey(key)) ++c.misfits;
        }
        return c;
      },
      executor);
  Counts total;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const Counts mine = at[b];
    at[b] = total;
    total.valued += mine.valued;
    total.misfits += mine.misfits;
  }
  std::vector<uint64_t> keys = faultedVector<uint64_t>(total.valued, executor);
  column.order = faultedVector<uint32_t>(total.valued, executor);
  column.misfits.resize(total.misfits);
  column.blanks = faultedVector<uint32_t>(n - total.valued - total.misfits, executor);
  parallelMap(
      blockCount,
      [&](int64_t b) {
        size_t valued = at[b].valued;
        size_t misfit = at[b].misfits;
        size_t blank = blocks[b].lower - valued - misfit;
        for (size_t i = blocks[b].lower; i < blocks[b].upper; ++i) {
          const double key = keyAt(i);
          const auto row = static_cast<uint32_t>(i);
          if (!std::isnan(key)) {
            keys[valued] = sortBits(key);
            column.order[valued++] = row;
          } else if (ColumnData::isMisfitKey(key)) {
            column.misfits[misfit++] = row;
          } else {
            column.blanks[blank++] = row;
          }
        }
        return true;
      },
      executor);
  sort(keys, column.order, executor);
  column.startsGroup = groupStarts(keys.size(), [&](size_t j) { return keys[j] == keys[j - 1]; }, executor);
  return column;
}

std::vector<uint32_t> rows(const SortedColumn& column, bool ascending, const std::vector<bool>* kept,
                           Executor& executor) {
  auto passes = [kept](uint32_t row) { return !kept || (row < kept->size() && (*kept)[row]); };
  const auto& order = column.order;
  std::vector<uint32_t> out;
  if (!kept) {
    // Every row stays, so no row is tested and each block of the order is
    // copied to its place; a sort chip flipped on millions of rows spends
    // its time here.
    const size_t n = order.size();
    out = faultedVector<uint32_t>(n + column.misfits.size() + column.blanks.size(), executor);
    if (ascending) {
      const std::vector<Block> blocks = blocksFor(n, executor);
      parallelMap(
          static_cast<int64_t>(blocks.size()),
          [&](int64_t b) {
            std::copy(order.begin() + static_cast<std::ptrdiff_t>(blocks[b].lower),
                      order.begin() + static_cast<std::ptrdiff_t>(blocks[b].upper),
                      out.begin() + static_cast<std::ptrdiff_t>(blocks[b].lower));
            return true;
          },
          executor);
    } else {
      placeDescending(column, out.data(), executor);
    }
    auto tail = std::copy(column.misfits.begin(), column.misfits.end(), out.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(column.blanks.begin(), column.blanks.end(), tail);
    return out;
  }
  out.reserve(column.order.size() + column.misfits.size() + column.blanks.size());
  if (ascending) {
    for (uint32_t row : order)
      if (passes(row)) out.push_back(row);
  } else {
    size_t end = order.size();
    for (size_t i = end; i-- > 0;) {
      const bool starts = i == 0 || (i < column.startsGroup.size() && column.startsGroup[i]);
      if (!starts) continue;
      for (size_t j = i; j < end; ++j)
        if (passes(order[j])) out.push_back(order[j]);
      end = i;
    }
  }
  for (uint32_t row : column.misfits)
    if (passes(row)) out.push_back(row);
  for (uint32_t row : column.blanks)
    if (passes(row)) out.push_back(row);
  return out;
}

void sortDistinct(std::vector<DistinctEntry>& entries) {
  mergeSort(entries, [](const DistinctEntry& a, const DistinctEntry& b) {
    return a.count > b.count || (a.count == b.count && a.firstRow < b.firstRow);
  });
}

}  // namespace tsr::ViewEngine
