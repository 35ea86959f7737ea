#pragma once

// Where the benchmarks find the reference CSV and put their own files, and
// how large a short run is. One variable names the file; nothing here ever
// writes it (bench_make_reference_csv does, when asked).

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tsr::bench {

// $TSR_REFERENCE_CSV, else tsr-reference.csv in $TMPDIR (else /tmp).
inline std::filesystem::path referenceCsv() {
  const char* given = std::getenv("TSR_REFERENCE_CSV");
  if (given && *given) return std::filesystem::path(given);
  const char* temporary = std::getenv("TMPDIR");
  return std::filesystem::path(temporary && *temporary ? temporary : "/tmp") / "tsr-reference.csv";
}

// The reference, or a message and exit 1 when it is missing: a benchmark that
// finds nothing to measure fails instead of reporting nothing.
inline std::filesystem::path requireReferenceCsv() {
  const std::filesystem::path path = referenceCsv();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "no reference file at %s (set TSR_REFERENCE_CSV)\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// A fresh folder beside the reference (so copies and writes hit the same
// disk as it), named `prefix`-XXXXXX; the caller removes it.
inline std::filesystem::path scratchFolder(const std::string& prefix) {
  std::string pattern = (referenceCsv().parent_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::exit(1);
  }
  return pattern;
}

// A short run (TSR_BENCH_SHORT=1, as the test script runs every benchmark to
// see that none is broken): the sizes a benchmark makes in memory shrink
// tenfold and its minimum times drop. Its figures then mean nothing.
inline bool shortRun() {
  const char* given = std::getenv("TSR_BENCH_SHORT");
  return given && std::string(given) == "1";
}
inline int64_t scaled(int64_t full) { return shortRun() ? full / 10 : full; }
inline double minSeconds(double full) { return shortRun() ? 0.01 : full; }

// Reads the whole file once, so that a comparison of two readers of it is
// not won by whichever runs second.
inline void warmPageCache(const std::filesystem::path& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return;
  static char buffer[1 << 20];
  while (std::fread(buffer, 1, sizeof buffer, in) == sizeof buffer) {
  }
  std::fclose(in);
}

}  // namespace tsr::bench
