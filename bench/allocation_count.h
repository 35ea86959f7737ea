#pragma once

// Counts every operator new of the program: include it in one source of a
// benchmark program only, since it replaces the global operators.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replaced operators below pair new with malloc and delete with free;
// g++ judges the pair by the operators' names and warns at every inlined use.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tsr::bench {
inline std::atomic<int64_t> gAllocations{0};
}  // namespace tsr::bench

void* operator new(size_t size) {
  tsr::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
