#pragma once

// A broken promise found by a fuzz target: says which, then aborts, so that
// libFuzzer keeps the input and the corpus runner fails.

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition)                                                       \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);   \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)
