// Saving the 1 GiB reference file: unchanged, with three edited cells, and
// re-encoded as UTF-16, each timed against `cp` + `sync FILE` of the same file
// in the same run, with the anonymous memory the save adds at its peak (the
// mapping and the index are there before the save starts).
//
// The source is the reference file (see reference_file.h; this one never
// makes its own), read once into the page cache first. Outputs go to a fresh
// folder beside it that is removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/drafts/save_as.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Benchmark functions receive only their State, so main fills these before it runs any of them.
// The edits in gThreeEdits were applied against gTable and only make sense together with it.
fs::path gSource;
fs::path gWorkFolder;
std::shared_ptr<const tsr::CSVFile> gFile;
tsr::CSVTable gTable;
tsr::Overlay gThreeEdits;

// One entry in seconds per timed run; the peak is the largest of all runs, not a median.
struct Figures {
  std::vector<double> seconds;
  int64_t peakAnonKiB = 0;
};
Figures gCopy, gUnchanged, gEdited, gUTF16;

// Parses a line such as "RssAnon:   1234 kB": substr(8) drops the label, and stoll skips the
// blanks and stops before the unit. Without such a line the result is 0.
int64_t anonKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8));
  }
  return 0;
}

// Runs `save` while a sampler watches the anonymous memory; records the time
// and the peak above what was there before.
void measured(Figures& figures, const std::function<void()>& save) {
  // Read before the sampler thread exists, so that its own memory is not part of the baseline.
  const int64_t before = anonKiB();
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{before};
  // Only this thread writes peak, so a separate load and store lose no update. It looks about
  // every 5 ms, so a shorter spike can go unseen.
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), anonKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  save();
  figures.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  // Set after the time is recorded: the join may wait out one more sleep of the sampler, which
  // must not count as saving.
  done = true;
  sampler.join();
  // The last reading, taken after the join, covers a save that ended between two samples. With
  // 50,000 KiB before and a peak of 58,192 the run adds 8,192 KiB, or 8 MiB.
  figures.peakAnonKiB = std::max(figures.peakAnonKiB, std::max(peak.load(), anonKiB()) - before);
}

void saveAs(benchmark::State& state, Figures& figures, const tsr::Overlay& overlay,
            std::optional<tsr::Dialect::Encoding> encoding) {
  const fs::path target = gWorkFolder / "saved.csv";
  for (auto _ : state) {
    measured(figures, [&] { (void)tsr::FileIO::saveAs(gTable, overlay, target, encoding, std::nullopt); });
    state.PauseTiming();
    // Removed outside the timing, so that each run creates its file anew instead of overwriting
    // the last one.
    fs::remove(target);
    state.ResumeTiming();
  }
}

void BM_SaveUnchanged(benchmark::State& state) { saveAs(state, gUnchanged, tsr::Overlay(), std::nullopt); }
void BM_SaveThreeEdits(benchmark::State& state) { saveAs(state, gEdited, gThreeEdits, std::nullopt); }
void BM_SaveAsUTF16(benchmark::State& state) {
  saveAs(state, gUTF16, tsr::Overlay(), tsr::Dialect::Encoding::utf16LE);
}

// The cp runs in a child process, so the memory sampled here is not its own; only the seconds of
// gCopy are used in the report.
void BM_CpThenSync(benchmark::State& state) {
  const fs::path target = gWorkFolder / "cp.csv";
  // The quotes keep a path with spaces in one piece, and && makes a failed cp show in the exit
  // status.
  const std::string command =
      "cp '" + gSource.string() + "' '" + target.string() + "' && sync '" + target.string() + "'";
  for (auto _ : state) {
    measured(gCopy, [&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    });
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}

// Planning a UTF-16 file with many moved rows, against the same edits on the
// same text in UTF-8: every moved row maps its range back into the UTF-16
// file, mostly backwards, which checkpoints keep from walking the text again.
struct MovedPlans {
  // Each overlay belongs to the table of the same encoding; a plan must not mix them.
  tsr::CSVTable utf8, utf16;
  tsr::Overlay onUTF8, onUTF16;
};
MovedPlans* gMoved = nullptr;

MovedPlans makeMovedPlans() {
  std::string text = "id,name,note\n";
  const size_t textBytes = static_cast<size_t>(tsr::bench::scaled(16 << 20));
  for (int i = 0; text.size() < textBytes; ++i) {
    // The characters change size unevenly between the encodings: "Grüße" takes 7 bytes in UTF-8
    // and 10 in UTF-16, the emoji 4 in both. An offset in one text therefore cannot be scaled into
    // the other.
    text += std::to_string(i) + ",Grüße " + std::to_string(i * 31) + ",note 😀 text\n";
  }
  // The little-endian byte order mark, followed by the converted text.
  std::string wide = "\xFF\xFE";
  std::vector<uint8_t> units;
  tsr::Dialect::Encoding::appendUTF16({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                      false, units);
  wide.append(units.begin(), units.end());
  MovedPlans plans;
  plans.utf8 = tsr::blockOn(tsr::CSVFile::open(std::vector<uint8_t>(text.begin(), text.end()))->index());
  plans.utf16 = tsr::blockOn(tsr::CSVFile::open(std::vector<uint8_t>(wide.begin(), wide.end()))->index());
  const int64_t rows = plans.utf8.rowCount();
  for (int64_t k = 0, moves = tsr::bench::scaled(5000); k < moves; ++k) {
    // The first argument jumps about in the lower half of the table while k climbs from the top.
    // With 1,000 rows, k = 0, 1, 2 give rows 999, 580 and 661.
    const tsr::Edit move = tsr::Edit::moveRows(rows - 1 - (k * 7919) % (rows / 2), 1, k, false);
    plans.onUTF8.apply(move, plans.utf8);
    plans.onUTF16.apply(move, plans.utf16);
  }
  return plans;
}

// Index 0 holds the UTF-8 times and index 1 the UTF-16 times, matching the bool used as the
// subscript.
std::vector<double> gPlanSeconds[2];

void BM_PlanManyMoves(benchmark::State& state) {
  // Made at the first call, before the timed loop, and kept for the second variant, so both plan
  // the same moves.
  if (!gMoved) gMoved = new MovedPlans(makeMovedPlans());
  const bool wide = state.range(0) == 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto out = tsr::CSVWriter::output(wide ? gMoved->utf16 : gMoved->utf8,
                                      wide ? gMoved->onUTF16 : gMoved->onUTF8, std::nullopt,
                                      std::nullopt);
    benchmark::DoNotOptimize(out.pieces.size());
    gPlanSeconds[wide].push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper middle
// value: {1, 2, 3, 4} yields 3. No values give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  gSource = tsr::bench::requireReferenceCsv();
  gWorkFolder = tsr::bench::scratchFolder("csv_writer_bench");
  // Without this the first timed copy could pay for disk reads that later runs are spared.
  tsr::bench::warmPageCache(gSource);

  gFile = tsr::CSVFile::open(gSource);
  gTable = tsr::blockOn(gFile->index());
  const int64_t rows = gTable.rowCount();
  for (int64_t quarter = 1; quarter <= 3; ++quarter) {
    // Rows at a quarter, a half and three quarters: 250, 500 and 750 of 1,000. The comma and
    // quotes in the new text force the writer to quote the cell.
    gThreeEdits.apply(tsr::Edit::setCells(rows * quarter / 4, 1, {{"edited, \"cell\""}}), gTable);
  }
  // Planned once, untimed, just to count the pieces for the report.
  const tsr::CSVWriter::Output plan =
      tsr::CSVWriter::output(gTable, gThreeEdits, std::nullopt, std::nullopt);
  int64_t originals = 0, runs = 0;
  for (const auto& piece : plan.pieces) {
    (std::holds_alternative<tsr::CSVWriter::Output::Original>(piece) ? originals : runs) += 1;
  }

  // Single runs in three interleaved rounds, so that a slow spell of the disk touches the copy and
  // the saves alike; the medians are then taken over the rounds.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("BM_CpThenSync", BM_CpThenSync)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_SaveUnchanged", BM_SaveUnchanged)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_SaveThreeEdits", BM_SaveThreeEdits)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  for (int wide : {0, 1}) {
    benchmark::RegisterBenchmark("BM_PlanManyMoves", BM_PlanManyMoves)
        ->Arg(wide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  }
  // Registered outside the rounds, so its median is that of one run.
  benchmark::RegisterBenchmark("BM_SaveAsUTF16", BM_SaveAsUTF16)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double copy = median(gCopy.seconds);
  std::printf("file %s: %lld bytes, %lld records\n", gSource.c_str(),
              static_cast<long long>(gFile->byteCount()), static_cast<long long>(gTable.recordCount()));
  std::printf("cp + sync: median %.3f s\n", copy);
  auto report = [&](const char* name, const Figures& f) {
    // A benchmark filter can leave figures empty; those lines are left out. If only the copy was
    // skipped, copy is 0 and the ratio prints as 0.00.
    if (f.seconds.empty()) return;
    std::printf("%s: median %.3f s, ratio to cp %.2f, peak anonymous memory added %.1f MiB\n", name,
                median(f.seconds), copy > 0 ? median(f.seconds) / copy : 0.0,
                static_cast<double>(f.peakAnonKiB) / 1024.0);
  };
  report("save unchanged", gUnchanged);
  report("save with three edited cells", gEdited);
  std::printf("  three edits: %lld original ranges, %lld new byte runs\n",
              static_cast<long long>(originals), static_cast<long long>(runs));
  report("save as UTF-16 LE (2x the bytes)", gUTF16);
  // Both variants must have run, since the ratio divides one median by the other.
  if (!gPlanSeconds[0].empty() && !gPlanSeconds[1].empty()) {
    std::printf("planning %lld moved rows of a %lld MiB text: UTF-8 %.1f ms, UTF-16 %.1f ms, ratio %.2f\n",
                static_cast<long long>(tsr::bench::scaled(5000)),
                static_cast<long long>(tsr::bench::scaled(16 << 20) >> 20), 1e3 * median(gPlanSeconds[0]), 1e3 * median(gPlanSeconds[1]),
                median(gPlanSeconds[1]) / median(gPlanSeconds[0]));
  }

  std::error_code ec;
  // With the error code, a failed cleanup does not throw after the report is printed.
  fs::remove_all(gWorkFolder, ec);
  return 0;
}
