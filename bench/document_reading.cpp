// Reading a document on the process's runtime: the time to the first rows
// (the preview of the start step) of the reference file against a file of its
// first MiB, in UTF-8 and UTF-16; the time to the indexed phase against the
// index alone and the fingerprint alone, measured in the same run; the
// longest main-thread step of a read and the apply step's; the anonymous
// memory a read keeps beyond the record starts; and what a draft of 100,000
// journaled edits adds.
//
// usage: bench_document_reading [--benchmark_...] (TSR_REFERENCE_CSV names the
// UTF-8 reference, TSR_REFERENCE_UTF16 a UTF-16 one, else one is made from
// the first half of the reference; run under taskset to limit the cores)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/journal.h"
#include "core/drafts/journal_line.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/platform/bookmark.h"

namespace {

using namespace tsr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folders this run makes, removed when it ends.
fs::path scratch(const std::string& prefix) {
  struct Folders {
    std::vector<fs::path> made;
    ~Folders() {
      std::error_code ec;
      for (const auto& folder : made) fs::remove_all(folder, ec);
    }
  };
  static Folders folders;
  folders.made.push_back(bench::scratchFolder(prefix));
  return folders.made.back();
}

// The derived files are made once, in a fresh folder beside the reference,
// unless a variable names them.
const fs::path& derived() {
  static const fs::path folder = scratch("tsr-reading-derived");
  return folder;
}

// The first `bytes` of the reference, as UTF-8 or as UTF-16LE with its
// byte-order mark (an incomplete sequence at the cut is dropped).
fs::path derivedCopy(const std::string& name, int64_t bytes, bool utf16) {
  const fs::path path = derived() / name;
  if (fs::exists(path)) return path;
  std::ifstream in(bench::requireReferenceCsv(), std::ios::binary);
  std::string text(static_cast<size_t>(bytes), '\0');
  in.read(text.data(), bytes);
  text.resize(static_cast<size_t>(in.gcount()));
  std::ofstream out(path, std::ios::binary);
  if (!utf16) {
    out << text;
    return path;
  }
  std::string wide = "\xFF\xFE";
  wide.reserve(text.size() * 2 + 2);
  const auto unit = [&](uint32_t u) {
    wide += static_cast<char>(u & 0xFF);
    wide += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + static_cast<size_t>(length) > text.size()) break;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
    i += static_cast<size_t>(length);
  }
  out << wide;
  return path;
}

constexpr int64_t kMiB = 1 << 20;

fs::path utf8Reference() { return bench::referenceCsv(); }
// Half the reference's bytes, so that the UTF-16 file is about as large.
fs::path utf16Reference() {
  const char* given = std::getenv("TSR_REFERENCE_UTF16");
  if (given && *given) return given;
  return derivedCopy("reference-utf16.csv", static_cast<int64_t>(fs::file_size(bench::requireReferenceCsv()) / 2),
                     true);
}
fs::path utf8FirstMiB() { return derivedCopy("first-mib.csv", kMiB, false); }
fs::path utf16FirstMiB() { return derivedCopy("first-mib-utf16.csv", kMiB / 2, true); }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Anonymous resident memory of the process, in bytes.
int64_t anonymousResident() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      int64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// One read of a document, pumping the main actor on this thread and timing
// each pump: how long to the preview, to the indexed phase, and the longest
// stretch the main thread spent in one go.
struct ReadFigures {
  double firstRows = 0;    // from load() to the preview shown
  double indexed = 0;      // from load() to the indexed phase
  double longestStep = 0;  // the longest single pump of the main actor
  double applyStep = 0;    // the pump that set the indexed phase
  int64_t reportedFirstRows = 0;
  int64_t reportedIndexed = 0;
  int64_t starts = 0;      // records in the table
  int64_t anonymous = 0;   // anonymous memory the read left resident
  bool restored = false;
  int64_t replayed = 0;    // journal lines restored
};

ReadFigures readOnce(const fs::path& path, const DraftStore& store) {
  MainActor& main = MainActor::shared();
  auto telemetry = std::make_shared<RecordingTelemetry>();
  auto scheduler = std::make_shared<MainQueueScheduler>();
  const int64_t before = anonymousResident();
  ReadFigures figures;
  {
    auto document = DocumentModel::make(
        path, OpenSource::finder,
        DocumentServices{store, telemetry, scheduler, [] { return Date{}; }, GridMetrics{7, 16},
                         nullptr, icu::Locale("en_US"), Runtime::shared()},
        std::nullopt);
    const auto started = Clock::now();
    Task<void> loading = document->load();
    bool previewed = false;
    while (!loading.isReady()) {
      const auto from = Clock::now();
      const bool wasIndexed = document->phase() == DocumentPhase::indexed();
      if (main.drain() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      const auto to = Clock::now();
      figures.longestStep = std::max(figures.longestStep, milliseconds(to - from));
      if (!previewed && document->phase() != DocumentPhase::loading()) {
        previewed = true;
        figures.firstRows = milliseconds(to - started);
      }
      if (!wasIndexed && document->phase() == DocumentPhase::indexed()) {
        figures.indexed = milliseconds(to - started);
        figures.applyStep = milliseconds(to - from);
      }
    }
    for (const auto& event : telemetry->events()) {
      if (event.name == "file_opened") figures.reportedFirstRows = event.properties.at("ms_first_rows").intValue();
      if (event.name == "file_indexed") figures.reportedIndexed = event.properties.at("ms_indexed").intValue();
    }
    figures.starts = document->table().recordCount();
    figures.restored = document->banner() == Banner::draftRestored(document->banner() ? document->banner()->updated : Date{});
    figures.replayed = document->journalLength();
    figures.anonymous = anonymousResident() - before;
  }
  return figures;
}

bool exists(benchmark::State& state, const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return true;
  state.SkipWithError(("no file at " + path.string()).c_str());
  return false;
}

DraftStore& emptyStore() {
  static const fs::path root = scratch("tsr-reading-drafts");
  static DraftStore store(root);
  return store;
}

// The preview of a file: the start step, to the first rows shown.
void BM_FirstRows(benchmark::State& state, fs::path (*path)()) {
  const fs::path file = path();
  if (!exists(state, file)) return;
  bench::warmPageCache(file);
  double total = 0;
  double reported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ReadFigures figures = readOnce(file, emptyStore());
    state.ResumeTiming();
    total += figures.firstRows;
    reported += static_cast<double>(figures.reportedFirstRows);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms_first_rows"] = total / n;
  state.counters["ms_first_rows_reported"] = reported / n;
}

// The whole read, and in the same run the index alone and the fingerprint
// alone over the same warm file, so that the ratio does not hang on the
// machine's load.
void BM_Indexed(benchmark::State& state) {
  const fs::path file = utf8Reference();
  if (!exists(state, file)) return;
  bench::warmPageCache(file);
  double read = 0, index = 0, fingerprint = 0, together = 0, longest = 0, apply = 0, anonymous = 0,
         starts = 0;
  for (auto _ : state) {
    const ReadFigures figures = readOnce(file, emptyStore());
    read += figures.indexed;
    longest = std::max(longest, figures.longestStep);
    apply += figures.applyStep;
    anonymous = std::max(anonymous, static_cast<double>(figures.anonymous));
    starts = static_cast<double>(figures.starts);

    auto opened = CSVFile::open(file);
    const auto indexStart = Clock::now();
    Task<CSVTable> indexing = opened->index();
    benchmark::DoNotOptimize(blockOn(indexing).recordCount());
    index += milliseconds(Clock::now() - indexStart);

    const auto hashStart = Clock::now();
    benchmark::DoNotOptimize(Fingerprint::of(file.string()).size);
    fingerprint += milliseconds(Clock::now() - hashStart);

    // Both at once with nothing of the document around them: what the
    // machine gives two such passes side by side.
    const auto bothStart = Clock::now();
    Task<int64_t> hashing = spawn(ThreadPool::io(), [&] { return Fingerprint::of(file.string(), true).size; });
    Task<CSVTable> indexingToo = opened->index();
    benchmark::DoNotOptimize(blockOn(indexingToo).recordCount());
    benchmark::DoNotOptimize(blockOn(hashing));
    together += milliseconds(Clock::now() - bothStart);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms_indexed"] = read / n;
  state.counters["ms_index_alone"] = index / n;
  state.counters["ms_fingerprint_alone"] = fingerprint / n;
  state.counters["ms_index_plus_fingerprint"] = (index + fingerprint) / n;
  state.counters["ms_both_side_by_side"] = together / n;
  state.counters["ratio_to_longer"] = read / std::max(index, fingerprint);
  state.counters["ratio_to_side_by_side"] = read / together;
  state.counters["ms_apply_step"] = apply / n;
  state.counters["ms_longest_main_step"] = longest;
  // Beyond the mapping (file pages) and the record starts (8 bytes each).
  state.counters["mib_beyond_starts"] = (anonymous - starts * 8) / (1 << 20);
  state.counters["processors"] = usableProcessorCount();
}

// A draft of 100,000 cell edits over the reference: what its restore adds to
// the read, and the longest main-thread step with it.
void BM_IndexedWithDraft(benchmark::State& state) {
  const fs::path file = utf8Reference();
  if (!exists(state, file)) return;
  bench::warmPageCache(file);
  static const fs::path root = scratch("tsr-reading-draft");
  static DraftStore store(root);
  static const bool made = [&] {
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    Draft draft = store.create(file, Fingerprint::of(file.string()), bookmarkData(file), [](const AppError&) {});
    // The journal's own lines, written at once: appending them one by one
    // would measure 100,000 syncs, not the restore.
    const int64_t edits = bench::scaled(100'000);
    std::string lines;
    for (int64_t i = 0; i < edits; ++i) {
      lines += journalLine(Edit::operation(Operation::setCell(i * 7, i % 5, "edit " + std::to_string(i))));
    }
    std::ofstream(draft.journalURL(), std::ios::binary) << lines;
    return true;
  }();
  (void)made;
  double read = 0, plain = 0, longest = 0, longestPlain = 0;
  bool restored = true;
  for (auto _ : state) {
    const ReadFigures with = readOnce(file, store);
    const ReadFigures without = readOnce(file, emptyStore());
    read += with.indexed;
    plain += without.indexed;
    longest = std::max(longest, with.longestStep);
    longestPlain = std::max(longestPlain, without.longestStep);
    restored = restored && with.restored && with.replayed == bench::scaled(100'000);
  }
  if (!restored) state.SkipWithError("the draft was not restored");
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms_indexed_with_draft"] = read / n;
  state.counters["ms_indexed_without"] = plain / n;
  state.counters["ms_draft_adds"] = (read - plain) / n;
  state.counters["ms_longest_main_step_with_draft"] = longest;
  state.counters["ms_longest_main_step_without"] = longestPlain;
}

BENCHMARK_CAPTURE(BM_FirstRows, utf8_reference, utf8Reference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstRows, utf8_first_mib, utf8FirstMiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstRows, utf16_reference, utf16Reference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstRows, utf16_first_mib, utf16FirstMiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Indexed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexedWithDraft)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
