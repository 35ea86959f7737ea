// Journal lines and drafts.
//
// JournalDecode/JournalWrite: lines per second for a typical journal (mostly
// single-cell lines, some structural ones), against parsing the same bytes
// with the JSON library alone (the floor the decoder stands on).
//
// FingerprintReference / DraftCreateReference: the fingerprint of the
// reference file (see reference_file.h; skipped when absent) against
// `sha256sum` over the same cached bytes and against the SHA-256 limit
// (hashing as many bytes from memory, as `openssl speed -evp sha256` does),
// and creating a draft of it (record
// and proven base copy) against `cp` + `sync` of the same file on the same
// disk. The benchmark's time is ours alone; the reference is timed apart
// (timing paused) and shown as a counter. Drafts and copies go to a fresh
// folder beside the reference that is removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/journal_line.h"
#include "core/foundation/hex_digest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<tsr::Edit> typicalEdits(size_t count) {
  std::mt19937 random(42);
  std::vector<tsr::Edit> edits;
  edits.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int64_t row = random() % 1000000;
    int64_t column = random() % 40;
    switch (random() % 20) {
      case 0:
        edits.push_back(tsr::Edit::setCells(row, column, {{"12.5", "Zürich"}, {"n/a", ""}}));
        break;
      case 1:
        edits.push_back(tsr::Edit::deleteRows(tsr::IndexSet{row, row + 1, row + 9}));
        break;
      case 2:
        edits.push_back(tsr::Edit::moveRows(row, 3, row / 2, false));
        break;
      default:
        edits.push_back(tsr::Edit::operation(
            tsr::Operation::setCell(row, column, "value " + std::to_string(random() % 100000))));
    }
  }
  return edits;
}

std::vector<std::string> typicalLines() {
  std::vector<std::string> lines;
  for (const tsr::Edit& edit : typicalEdits(10000)) lines.push_back(tsr::journalLine(edit));
  return lines;
}

void countLines(benchmark::State& state, size_t lines) {
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void JournalDecode(benchmark::State& state) {
  std::vector<std::string> lines = typicalLines();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      tsr::JournalLine decoded = tsr::JournalLine::decode(line);
      benchmark::DoNotOptimize(decoded);
    }
  }
  countLines(state, lines.size());
}

void JsonParseOnly(benchmark::State& state) {
  std::vector<std::string> lines = typicalLines();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto parsed = tsr::parseJson(line);
      benchmark::DoNotOptimize(parsed);
    }
  }
  countLines(state, lines.size());
}

void JournalWrite(benchmark::State& state) {
  std::vector<tsr::Edit> edits = typicalEdits(10000);
  for (auto _ : state) {
    for (const tsr::Edit& edit : edits) {
      std::string line = tsr::journalLine(edit);
      benchmark::DoNotOptimize(line);
    }
  }
  countLines(state, edits.size());
}

fs::path referenceFile() { return tsr::bench::referenceCsv(); }

double secondsOf(const std::function<void()>& action) {
  auto start = Clock::now();
  action();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void runShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void FingerprintReference(benchmark::State& state) {
  fs::path file = referenceFile();
  if (!fs::exists(file)) {
    state.SkipWithError("no reference file");
    return;
  }
  tsr::bench::warmPageCache(file);
  const double bytes = static_cast<double>(fs::file_size(file));
  // The machine's SHA-256 limit as `openssl speed -evp sha256 -bytes 8388608`
  // finds it: the same library hashing the same number of bytes from memory.
  std::vector<uint8_t> block(8 << 20, 'x');
  double ours = 0;
  double reference = 0;
  double limit = 0;
  for (auto _ : state) {
    ours += secondsOf([&] { benchmark::DoNotOptimize(tsr::Fingerprint::of(file.string())); });
    state.PauseTiming();
    reference += secondsOf([&] { runShell("sha256sum " + quoted(file) + " > /dev/null"); });
    limit += secondsOf([&] {
      tsr::Sha256 hash;
      for (double done = 0; done < bytes; done += static_cast<double>(block.size())) hash.update(block);
      benchmark::DoNotOptimize(hash.finish());
    });
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = 1000 * ours / n;
  state.counters["GBps"] = bytes * n / ours / 1e9;
  state.counters["evp_sha256_GBps"] = bytes * n / limit / 1e9;
  state.counters["share_of_limit"] = limit / ours;
  state.counters["sha256sum_ms"] = 1000 * reference / n;
  state.counters["ratio"] = ours / reference;
}

void DraftCreateReference(benchmark::State& state) {
  fs::path file = referenceFile();
  if (!fs::exists(file)) {
    state.SkipWithError("no reference file");
    return;
  }
  const fs::path work = tsr::bench::scratchFolder("tsr-bench-drafts");
  tsr::DraftStore store(work / "Drafts");
  tsr::Fingerprint print = tsr::Fingerprint::of(file.string());  // also warms the cache
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      store.create(file, print, std::nullopt, [&](const tsr::AppError& error) {
        state.SkipWithError(error.description().c_str());
      });
    });
    state.PauseTiming();
    fs::remove_all(work / "Drafts");
    reference += secondsOf([&] {
      runShell("cp " + quoted(file) + " " + quoted(work / "copy.csv") + " && sync " +
               quoted(work / "copy.csv"));
    });
    fs::remove(work / "copy.csv");
    state.ResumeTiming();
  }
  fs::remove_all(work);
  state.counters["ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["cp_sync_ms"] = 1000 * reference / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / reference;
}

BENCHMARK(JournalDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(JournalWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(FingerprintReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DraftCreateReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
