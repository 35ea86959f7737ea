#pragma once

// Counts the heap a benchmark program uses: every operator new, the bytes
// asked for, the bytes held now and their peak. It replaces the global new and
// delete, so include it in exactly one source of a program.

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replaced operators below pair new with malloc and delete with free;
// g++ judges the pair by the operators' names and warns at every inlined use.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tsr::bench {

inline std::atomic<int64_t> gAllocations{0};     // operator new calls
inline std::atomic<int64_t> gAllocatedBytes{0};  // bytes they asked for
// Heap held at this moment and the most held since the last reset.
inline std::atomic<int64_t> gLive{0};
inline std::atomic<int64_t> gPeak{0};

inline void held(int64_t bytes) {
  const int64_t now = gLive.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// The heap f held at its peak beyond what was held when it began.
template <class F>
int64_t peakAdded(F&& f) {
  const int64_t before = gLive.load();
  gPeak.store(before);
  f();
  return gPeak.load() - before;
}

}  // namespace tsr::bench

// Out of line, so that the compiler does not pair a new it sees with a free.
__attribute__((noinline)) void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  tsr::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  tsr::bench::gAllocatedBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  tsr::bench::held(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  if (!p) return;
  tsr::bench::held(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { operator delete(p); }
