#pragma once

#include <cstdint>

namespace tsr::bench {

// splitmix64: fast, seeded, the same sequence on every machine.
struct Random {
  uint64_t state = 42;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

}  // namespace tsr::bench
