// Opening and sniffing does not grow with the file: open + sniff of the
// reference file (see reference_file.h) against a 1 MiB prefix of it, a 1 GiB
// UTF-16 file (head transcoding), the heap and resident memory one open adds,
// and decodeUTF8 on ASCII against memcpy of the same bytes. The prefix and the
// UTF-16 file are made in a fresh folder beside the reference, removed at exit.
//
//   bench_csv_open [--benchmark_...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMiB = int64_t{1} << 20;

// The benchmark's own files, made on first use and removed at exit.
const fs::path& scratch() {
  // Never destroyed, so that the exit handler can still read it.
  static const fs::path* folder = [] {
    auto* made = new fs::path(tsr::bench::scratchFolder("csv_open_bench"));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *folder;
}

// The first `bytes` of the reference (all of it when it is shorter).
fs::path referencePrefix(int64_t bytes) {
  const fs::path source = tsr::bench::requireReferenceCsv();
  fs::path path = scratch() / "reference-prefix.csv";
  if (fs::exists(path)) return path;
  std::ifstream in(source, std::ios::binary);
  std::vector<char> buffer(static_cast<size_t>(bytes));
  in.read(buffer.data(), bytes);
  std::ofstream(path, std::ios::binary).write(buffer.data(), in.gcount());
  return path;
}

// 1 GiB of UTF-16LE: 2 MiB of real records, the rest a sparse hole (read
// only if something reads past the head, which opening must not).
fs::path utf16Sparse() {
  fs::path path = scratch() / "utf16le-sparse.csv";
  if (fs::exists(path)) return path;
  std::string text = "\xFF\xFE";
  while (static_cast<int64_t>(text.size()) < 2 * kMiB) {
    for (unsigned char ch : std::string("Zo\xEB;Stra\xDF" "e;12,5\r\n")) {
      text += static_cast<char>(ch);
      text += '\0';
    }
  }
  {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (truncate(path.c_str(), kGiB) != 0) std::perror("truncate");
  return path;
}

// Heap bytes in use: what an open adds beyond the mapping.
int64_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Resident pages of the process, file pages included (the mapped head).
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void openFile(benchmark::State& state, const fs::path& path) {
  auto file = tsr::CSVFile::open(path);  // warm the head
  // What one more open adds, measured on its own outside the timed loop.
  const int64_t residentBefore = residentBytes();
  const int64_t heapBefore = heapInUse();
  int64_t residentAdded = 0;
  {
    auto probe = tsr::CSVFile::open(path);
    benchmark::DoNotOptimize(probe->dialect());
    residentAdded = residentBytes() - residentBefore;
  }
  int64_t heapGrowth = 0;
  for (auto _ : state) {
    auto opened = tsr::CSVFile::open(path);
    benchmark::DoNotOptimize(opened->dialect());
    heapGrowth = std::max(heapGrowth, heapInUse() - heapBefore);
  }
  state.counters["file_MiB"] = static_cast<double>(file->byteCount()) / kMiB;
  state.counters["heap_added_MB"] = static_cast<double>(heapGrowth) / 1e6;
  state.counters["rss_added_MB"] = static_cast<double>(residentAdded) / 1e6;
  state.counters["partial"] = file->isPartial();
}

void BM_OpenSniff_1MiB(benchmark::State& state) { openFile(state, referencePrefix(kMiB)); }
void BM_OpenSniff_Reference(benchmark::State& state) {
  openFile(state, tsr::bench::requireReferenceCsv());
}
void BM_OpenSniff_UTF16_1GiB(benchmark::State& state) { openFile(state, utf16Sparse()); }

std::vector<uint8_t>& asciiBytes() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(static_cast<size_t>(64 * kMiB));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>('a' + i % 26);
    return b;
  }();
  return bytes;
}

void BM_DecodeUTF8_ASCII(benchmark::State& state) {
  const auto& bytes = asciiBytes();
  const int64_t size = state.range(0);
  for (auto _ : state) {
    std::string text = tsr::Dialect::Encoding::decodeUTF8(bytes, 0, size);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The reference: the copy every decode makes anyway, into a fresh string.
void BM_MemcpyToString(benchmark::State& state) {
  const auto& bytes = asciiBytes();
  const int64_t size = state.range(0);
  for (auto _ : state) {
    std::string text(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(size));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The cost of the check alone, without the copy.
void BM_LooksLikeUTF8_64KiB(benchmark::State& state) {
  const auto& bytes = asciiBytes();
  for (auto _ : state) benchmark::DoNotOptimize(tsr::CSVFile::looksLikeUTF8(bytes.data(), 65536));
  state.SetBytesProcessed(state.iterations() * 65536);
}

// What completing a UTF-16 file costs per byte (indexing pays it, not opening).
void BM_TranscodeUTF16_64MiB(benchmark::State& state) {
  static const std::vector<uint8_t> utf16 = [] {
    std::vector<uint8_t> b(static_cast<size_t>(64 * kMiB));
    for (size_t i = 0; i < b.size(); i += 2) b[i] = static_cast<uint8_t>('a' + i % 26);
    return b;
  }();
  for (auto _ : state) {
    auto text = tsr::Dialect::Encoding::transcodeUTF16(utf16, 0, 64 * kMiB, false);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * 64 * kMiB);
}

BENCHMARK(BM_OpenSniff_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSniff_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSniff_UTF16_1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUTF8_ASCII)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_MemcpyToString)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_LooksLikeUTF8_64KiB);
BENCHMARK(BM_TranscodeUTF16_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
