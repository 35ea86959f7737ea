// Journal file operations and draft listing, on the reference file's disk (a
// fresh folder beside it, else in the temporary folder; removed at the end).
// Each benchmark's time is ours alone; its reference is timed apart.
//
// AppendLatency: one `Journal::append` of a single-cell edit (open, flock,
// torn-tail check, write, barrier sync, close), median and p99 over 2,000
// appends, against the floor of a bare write + fdatasync on a descriptor
// kept open.
// Replay1M: `readJournal` of one million single-cell lines, lines per
// second, against `wc -l` of the same file.
// List200: `list` of 200 drafts with 50-line journals and tabs.json, against
// `cat` of the same files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/drafts/journal_line.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes a new, uniquely named folder and returns its path; the caller removes it. mkdtemp writes
// the name it chose over the X's in pattern, so pattern itself is the result. A reference path
// with no directory part has an empty parent, which does not exist, and so leads to the temporary
// folder as well.
fs::path benchFolder() {
  const fs::path beside = tsr::bench::referenceCsv().parent_path();
  std::string pattern = (beside / "bench-journal-XXXXXX").string();
  if (!fs::exists(beside) || !mkdtemp(pattern.data())) {
    pattern = (fs::temp_directory_path() / "bench-journal-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
  }
  return pattern;
}

// Wall time of one call of body, in seconds, on a clock that never steps back.
double seconds(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The index rounds down: of 2,000
// samples, p 0.5 gives 999.5 and picks index 999, and p 0.99 gives 1979.01 and picks 1979. There
// must be at least one value, since size() - 1 wraps around on an empty vector.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

void BM_AppendLatency(benchmark::State& state) {
  fs::path folder = benchFolder();
  tsr::Journal journal(folder / "journal.jsonl");
  // The same edit as the timed appends below, so that the floor writes a line of the same content.
  const std::string line = tsr::journalLine(tsr::Operation::setCell(12345, 7, "value 42"));
  const int kAppends = static_cast<int>(tsr::bench::scaled(2000));
  std::vector<double> ours;
  std::vector<double> floor;
  for (auto _ : state) {
    for (int i = 0; i < kAppends; ++i) {
      // One sample per append, not one for the whole loop, because the percentiles need single
      // latencies.
      ours.push_back(seconds([&] { journal.append(tsr::Operation::setCell(12345, 7, "value 42")); }));
    }
    state.PauseTiming();
    // A separate file, opened outside the timed calls, so that the floor pays for the write and
    // the sync alone.
    int fd = ::open((folder / "plain").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (int i = 0; i < kAppends; ++i) {
      floor.push_back(seconds([&] {
        if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) std::abort();
      }));
    }
    ::close(fd);
    state.ResumeTiming();
  }
  state.counters["median_us"] = percentile(ours, 0.5) * 1e6;
  state.counters["p99_us"] = percentile(ours, 0.99) * 1e6;
  state.counters["floor_median_us"] = percentile(floor, 0.5) * 1e6;
  state.counters["floor_p99_us"] = percentile(floor, 0.99) * 1e6;
  fs::remove_all(folder);
}

void BM_Replay1M(benchmark::State& state) {
  fs::path folder = benchFolder();
  const fs::path path = folder / "journal.jsonl";
  const int64_t kLines = tsr::bench::scaled(1000000);
  {
    // The block frees this text, which holds the whole journal, before the replay is timed.
    std::string bytes;
    for (int64_t i = 0; i < kLines; ++i) {
      // Every line differs: i = 123 gives row 123, column 3 and "value 123".
      bytes += tsr::journalLine(tsr::Operation::setCell(i, i % 40, "value " + std::to_string(i)));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  double ours = 0;
  double wc = 0;
  for (auto _ : state) {
    ours = seconds([&] {
      tsr::JournalRead read = tsr::Journal::readJournal(path);
      // A replay that stopped early would look fast, so a wrong count ends the run.
      if (static_cast<int64_t>(read.edits.size()) != kLines) std::abort();
    });
    state.PauseTiming();
    std::string command = "wc -l " + path.string() + " > /dev/null";
    wc = seconds([&] {
      if (std::system(command.c_str()) != 0) std::abort();
    });
    state.ResumeTiming();
  }
  state.counters["lines_per_s"] = static_cast<double>(kLines) / ours;
  state.counters["ms"] = ours * 1e3;
  state.counters["wc_l_ms"] = wc * 1e3;
  state.counters["ratio_to_wc"] = ours / wc;
  fs::remove_all(folder);
}

void BM_List200(benchmark::State& state) {
  fs::path folder = benchFolder();
  tsr::DraftStore store(folder / "Drafts");
  for (int d = 0; d < 200; ++d) {
    tsr::DraftInfo info;
    info.originalPath = "/data/file-" + std::to_string(d) + ".csv";
    info.created = tsr::Date::now();
    // fopen creates files but no folders, so this folder must exist before the journal and tabs
    // files are written.
    fs::path draftFolder = store.root() / info.id.raw();
    store.writeInfo(info, draftFolder);
    tsr::Journal journal(draftFolder / "journal.jsonl");
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += tsr::journalLine(tsr::Operation::setCell(i, 0, "v"));
    // Written in one piece, as 50 appends for each of 200 drafts would cost 10,000 syncs before
    // the timing starts.
    FILE* out = std::fopen((draftFolder / "journal.jsonl").c_str(), "wb");
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
    out = std::fopen((draftFolder / "tabs.json").c_str(), "wb");
    std::fputs("{\"tabs\":[{},{}]}", out);
    std::fclose(out);
  }
  double ours = 0;
  double cat = 0;
  for (auto _ : state) {
    // Assigned, not added: the counters show the last iteration's times.
    ours = seconds([&] {
      if (tsr::list(store).size() != 200) std::abort();
    });
    // The shell expands each * to all the draft folders, so cat reads three files per draft, 600
    // in all. A pattern that matches nothing makes cat fail, which aborts the run.
    std::string command = "cat " + store.root().string() + "/*/base.json " +
                          store.root().string() + "/*/journal.jsonl " + store.root().string() +
                          "/*/tabs.json > /dev/null";
    state.PauseTiming();
    cat = seconds([&] {
      if (std::system(command.c_str()) != 0) std::abort();
    });
    state.ResumeTiming();
  }
  state.counters["ms"] = ours * 1e3;
  state.counters["cat_ms"] = cat * 1e3;
  fs::remove_all(folder);
}

// One iteration is enough, as the loop inside already collects a sample for every append.
BENCHMARK(BM_AppendLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replay1M)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List200)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
