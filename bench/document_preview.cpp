// The preview of an opened file does not grow with the file.
//
// Preview/<file>: DocumentModel::showPreview (200 records shown, 1001
// sampled, widths and alignments) of the reference file (see
// reference_file.h) and of its first 1 MiB, and of a 1 GiB UTF-16LE file (its
// first 4 MiB of UTF-8 transcoded, the rest a sparse hole that nothing may
// read) and of that file's first 1 MiB. The counter `ratio` of each large
// file is its time over the small one's, measured in the same run. Files are
// opened once, outside the timing; the made files lie in a fresh folder beside
// the reference, removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

const fs::path& scratch() {
  static const fs::path* folder = [] {
    auto* made = new fs::path(tsr::bench::scratchFolder("tsr-bench-preview"));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *folder;
}

std::string head(const fs::path& file, int64_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(bytes), '\0');
  in.read(text.data(), bytes);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The UTF-16LE form (with its byte-order mark) of whole records of text.
std::string utf16(std::string text) {
  text.resize(text.rfind('\n') + 1);
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  std::string bytes = "\xFF\xFE";
  for (int32_t i = 0; i < wide.length(); ++i) {
    const char16_t unit = wide.charAt(i);
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

const fs::path& file(const std::string& name) {
  static std::map<std::string, fs::path> made;
  if (auto found = made.find(name); found != made.end()) return found->second;
  const fs::path reference = tsr::bench::requireReferenceCsv();
  fs::path path;
  if (name == "reference") {
    path = reference;
  } else if (name == "reference_1MiB") {
    path = scratch() / "prefix.csv";
    write(path, head(reference, kMiB));
  } else if (name == "utf16_1GiB") {
    path = scratch() / "utf16.csv";
    write(path, utf16(head(reference, 4 * kMiB)));
    if (truncate(path.c_str(), kGiB) != 0) std::perror("truncate");
  } else {
    path = scratch() / "utf16-prefix.csv";
    write(path, head(file("utf16_1GiB"), kMiB));
  }
  return made.emplace(name, path).first->second;
}

double previewSeconds(benchmark::State& state, const fs::path& path, int rounds) {
  tsr::Runtime runtime = tsr::Runtime::shared();
  runtime.main().bindToCurrentThread();
  auto document = tsr::DocumentModel::make(
      path, tsr::OpenSource::dialog,
      tsr::DocumentServices{
          tsr::DraftStore(scratch() / "Drafts"), std::make_shared<tsr::RecordingTelemetry>(),
          std::make_shared<tsr::ManualScheduler>(), [] { return tsr::Date::now(); },
          tsr::GridMetrics{7, 16}, nullptr, icu::Locale("en_US"), runtime},
      std::nullopt);
  const std::shared_ptr<const tsr::CSVFile> opened = tsr::CSVFile::open(path);
  if (!opened) {
    state.SkipWithError("cannot open");
    return 0;
  }
  document->showPreview(*opened);  // warms the head's pages
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) document->showPreview(*opened);
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

void Preview(benchmark::State& state, const std::string& large, const std::string& small) {
  const int rounds = static_cast<int>(tsr::bench::scaled(50));
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    ours += previewSeconds(state, file(large), rounds);
    state.PauseTiming();
    reference += previewSeconds(state, file(small), rounds);
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = 1000 * ours / iterations;
  state.counters[small + "_ms"] = 1000 * reference / iterations;
  state.counters["ratio"] = ours / reference;
}

}  // namespace

BENCHMARK_CAPTURE(Preview, reference, std::string("reference"), std::string("reference_1MiB"))
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Preview, utf16, std::string("utf16_1GiB"), std::string("utf16_1MiB"))
    ->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
