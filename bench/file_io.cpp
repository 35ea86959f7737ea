// Crash-safe writes: the latency of a small atomic write (median, p99; it is
// mostly fsync) and the time to write a 1 GiB file from a mapping against
// `cp` + `sync FILE` of the same file on the same disk, in the same run.
//
// The source is the reference file (see reference_file.h). Outputs go to a
// fresh folder beside it that is removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/drafts/csv_writer_output.h"
#include "core/platform/file_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


fs::path gWorkFolder;
fs::path gSource;
std::vector<double> gMappingSeconds[2];
std::vector<double> gCopySeconds;

struct Mapping {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int fd = -1;
};

Mapping mapSource() {
  int fd = ::open(gSource.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror("open source");
    std::exit(1);
  }
  void* address = ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return Mapping{static_cast<const uint8_t*>(address), static_cast<size_t>(st.st_size), fd};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_AtomicWrite1KiB(benchmark::State& state) {
  std::vector<uint8_t> data(1024, 'x');
  fs::path target = gWorkFolder / "small.csv";
  for (auto _ : state) tsr::FileIO::atomicWrite(data, target);
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AtomicWrite1KiB)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

// The whole file as one range of the mapping, as an unchanged table is saved,
// then the full sync a saved file gets.
void BM_WriteFromMapping1GiB(benchmark::State& state) {
  Mapping mapping = mapSource();
  tsr::CSVWriter::Output output;
  output.source = std::span<const uint8_t>(mapping.data, mapping.size);
  output.sourceFile = state.range(0) ? mapping.fd : -1;
  output.pieces = {tsr::CSVWriter::Output::Original{0, static_cast<int64_t>(mapping.size)}};
  fs::path target = gWorkFolder / "big.csv";
  for (auto _ : state) {
    auto start = Clock::now();
    tsr::FileIO::atomicWrite(output, target);
    tsr::FileIO::syncFile(target);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gMappingSeconds[state.range(0)].push_back(seconds);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mapping.size));
  ::munmap(const_cast<uint8_t*>(mapping.data), mapping.size);
  ::close(mapping.fd);
}

void BM_CpThenSync1GiB(benchmark::State& state) {
  fs::path target = gWorkFolder / "big-cp.csv";
  std::string command = "cp '" + gSource.string() + "' '" + target.string() + "' && sync '" +
                        target.string() + "'";
  for (auto _ : state) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    gCopySeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(gSource)));
}

}  // namespace

int main(int argc, char** argv) {
  gSource = tsr::bench::requireReferenceCsv();
  gWorkFolder = tsr::bench::scratchFolder("file_io_bench");
  // Warm the page cache once so that neither side pays for reading the source.
  tsr::bench::warmPageCache(gSource);
  // The two big ones alternate so that drift on the shared disk hits both alike.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("BM_CpThenSync1GiB", BM_CpThenSync1GiB)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    // Argument 1: with the mapped file's descriptor (copied in the kernel);
    // 0: through the mapping alone, for comparison.
    benchmark::RegisterBenchmark("BM_WriteFromMapping1GiB", BM_WriteFromMapping1GiB)
        ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_WriteFromMapping1GiB", BM_WriteFromMapping1GiB)
        ->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!gMappingSeconds[0].empty() && !gMappingSeconds[1].empty() && !gCopySeconds.empty()) {
    double copy = percentile(gCopySeconds, 0.5);
    for (int withFile : {1, 0}) {
      double mapping = percentile(gMappingSeconds[withFile], 0.5);
      std::printf("1 GiB from a mapping%s: median %.3f s; cp + sync: median %.3f s; ratio %.2f\n",
                  withFile ? " with its file" : " alone", mapping, copy, mapping / copy);
    }
  }
  std::error_code ec;
  fs::remove_all(gWorkFolder, ec);
  return 0;
}
