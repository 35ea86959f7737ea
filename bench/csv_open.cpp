// Opening and sniffing does not grow with the file: open + sniff of the 1 GiB
// reference against a 1 MiB prefix of it, a 1 GiB UTF-16 file (head
// transcoding), the resident memory an open adds beyond the mapping, and
// decodeUTF8 on ASCII against memcpy of the same bytes.
//
//   bench_csv_open [--benchmark_...]   (TSR_REF_DIR, default /work/ref)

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

#include "core/csv/csv_file.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMiB = int64_t{1} << 20;

fs::path refDir() {
  const char* dir = std::getenv("TSR_REF_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/work/ref");
}

// The 1 GiB reference CSV: made by bench_make_reference_csv when present,
// else a plain generated one.
fs::path reference() {
  fs::path path = refDir() / "reference.csv";
  if (fs::exists(path) && fs::file_size(path) >= static_cast<uintmax_t>(kGiB)) return path;
  fs::create_directories(refDir());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "id,name,city,price,quantity\n";
  std::string row;
  for (int64_t i = 0, size = 0; size < kGiB; ++i) {
    row = std::to_string(i) + ",Name " + std::to_string(i % 977) + ",City,12.50,7\n";
    out << row;
    size += static_cast<int64_t>(row.size());
  }
  return path;
}

fs::path prefixOf(const fs::path& source, int64_t bytes, const std::string& name) {
  fs::path path = refDir() / name;
  if (fs::exists(path) && static_cast<int64_t>(fs::file_size(path)) == bytes) return path;
  std::ifstream in(source, std::ios::binary);
  std::vector<char> buffer(static_cast<size_t>(bytes));
  in.read(buffer.data(), bytes);
  std::ofstream(path, std::ios::binary).write(buffer.data(), bytes);
  return path;
}

// 1 GiB of UTF-16LE: 2 MiB of real records, the rest a sparse hole (read
// only if something reads past the head, which opening must not).
fs::path utf16Reference() {
  fs::path path = refDir() / "reference-utf16le-sparse.csv";
  if (fs::exists(path) && static_cast<int64_t>(fs::file_size(path)) == kGiB) return path;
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
  const int64_t heapBefore = heapInUse();
  int64_t heapGrowth = 0;
  for (auto _ : state) {
    auto opened = tsr::CSVFile::open(path);
    benchmark::DoNotOptimize(opened->dialect());
    heapGrowth = std::max(heapGrowth, heapInUse() - heapBefore);
  }
  state.counters["file_MiB"] = static_cast<double>(file->byteCount()) / kMiB;
  state.counters["heap_MB"] = static_cast<double>(heapGrowth) / 1e6;
  state.counters["rss_MB"] = static_cast<double>(residentBytes()) / 1e6;
  state.counters["partial"] = file->isPartial();
}

void BM_OpenSniff_1MiB(benchmark::State& state) {
  openFile(state, prefixOf(reference(), kMiB, "reference-1mib.csv"));
}
void BM_OpenSniff_1GiB(benchmark::State& state) { openFile(state, reference()); }
void BM_OpenSniff_UTF16_1GiB(benchmark::State& state) { openFile(state, utf16Reference()); }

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

BENCHMARK(BM_OpenSniff_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSniff_1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSniff_UTF16_1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUTF8_ASCII)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_MemcpyToString)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_LooksLikeUTF8_64KiB);

}  // namespace

BENCHMARK_MAIN();
