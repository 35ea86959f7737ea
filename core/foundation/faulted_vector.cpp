#include "core/foundation/faulted_vector.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/foundation/parallel_map.h"

namespace tsr {
namespace {

// Below this one thread faults the pages in sooner than helpers start.
constexpr size_t kParallelFrom = size_t{4} << 20;
constexpr size_t kSliceAtLeast = size_t{2} << 20;

// Gives each whole page of [data, data + count) the advice, slices of them on
// the executor's threads beside the caller's.
void adviseInSlices(const void* data, size_t count, int advice, Executor& executor) {
  if (count < kParallelFrom || executor.concurrency() < 2) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(data) + count) & ~(page - 1);
  if (to <= from) return;
  const uintptr_t pages = (to - from) / page;
  const auto slices = std::max<int64_t>(
      static_cast<int64_t>(std::min<uintptr_t>(static_cast<uintptr_t>(executor.concurrency()),
                                               (to - from) / kSliceAtLeast)),
      1);
  parallelMap(
      slices,
      [&](int64_t s) {
        const uintptr_t lower = from + pages * static_cast<uintptr_t>(s) / static_cast<uintptr_t>(slices) * page;
        const uintptr_t upper = from + pages * static_cast<uintptr_t>(s + 1) / static_cast<uintptr_t>(slices) * page;
        if (upper > lower) madvise(reinterpret_cast<void*>(lower), upper - lower, advice);
        return true;
      },
      executor);
}

}  // namespace

// A kernel without MADV_POPULATE_WRITE refuses it; the pages then fault in
// where they are first written, as they always did.
void faultIn(void* data, size_t count, Executor& executor) {
  adviseInSlices(data, count, MADV_POPULATE_WRITE, executor);
}

void dropPages(const void* data, size_t count, Executor& executor) {
  adviseInSlices(data, count, MADV_DONTNEED, executor);
}

void dropPages(const void* data, size_t count) {
  if (count >= kParallelFrom) dropPages(data, count, ThreadPool::shared());
}

}  // namespace tsr
