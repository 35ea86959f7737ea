#pragma once

// Large arrays that a parallel pass fills. On these machines the first write
// to a fresh page costs more than the write itself, so a vector zeroed by one
// thread before the chunks fill it spends most of its time in that thread's
// page faults. Here the executor's threads fault the pages in side by side
// first; the one zeroing pass that the vector still does then runs at
// memory speed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/foundation/executor.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

// Faults in the pages of bytes [data, data + count) for writing, slices of
// them on the executor's threads beside the caller's. Memory that is not
// mapped or not anonymous is left as it is: this only saves time.
void faultIn(void* data, size_t count, Executor& executor = ThreadPool::shared());

// Unmaps the pages of a mapping about to be released, slices of it side by
// side: one thread tearing down a mapping of a gigabyte spends a fifth of a
// second there. Only for a private mapping of a file, whose pages read back
// from the file if touched again, or for memory about to be freed; never for
// memory a vector still uses.
void dropPages(const void* data, size_t count, Executor& executor);
// The same on the shared pool, which a range too small to share never
// touches: a process that maps only small files starts no pool for them
// (a test that forks must not find one mid-allocation).
void dropPages(const void* data, size_t count);

// n value-initialised elements whose storage was faulted in by faultIn.
template <typename T>
std::vector<T> faultedVector(size_t n, Executor& executor = ThreadPool::shared()) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<T> out;
  out.reserve(n);
  faultIn(out.data(), n * sizeof(T), executor);
  out.resize(n);
  return out;
}

// Gives back the pages of a vector about to be destroyed, side by side when
// it is large: one thread freeing 80 MB spends 15 ms unmapping it.
template <typename T>
void dropPagesOf(const std::vector<T>& dying) {
  dropPages(dying.data(), dying.capacity() * sizeof(T));
}

// A shared array that never changes again, its pages given back side by side
// when the last holder lets go.
template <typename T>
std::shared_ptr<const std::vector<T>> sharedArray(std::vector<T> items) {
  return std::shared_ptr<const std::vector<T>>(new std::vector<T>(std::move(items)),
                                               [](const std::vector<T>* dying) {
                                                 dropPagesOf(*dying);
                                                 delete dying;
                                               });
}

// The lists of the parts joined in order: list(part) is each part's
// std::vector<T>, copied to its place beside the others and then emptied, so
// a join of many lists never holds them twice.
template <typename T, typename Part, typename List>
std::vector<T> joinedLists(std::vector<Part>& parts, List list, Executor& executor = ThreadPool::shared()) {
  std::vector<size_t> at(parts.size() + 1, 0);
  for (size_t i = 0; i < parts.size(); ++i) at[i + 1] = at[i] + list(parts[i]).size();
  std::vector<T> out = faultedVector<T>(at.back(), executor);
  parallelMap(
      static_cast<int64_t>(parts.size()),
      [&](int64_t i) {
        std::vector<T>& from = list(parts[static_cast<size_t>(i)]);
        std::copy(from.begin(), from.end(), out.begin() + static_cast<std::ptrdiff_t>(at[static_cast<size_t>(i)]));
        std::vector<T>().swap(from);
        return true;
      },
      executor);
  return out;
}

}  // namespace tsr
