// The drafts window and the grid's text fitting.
//
// DraftsListRefresh/short: refresh() of the drafts list over 1,000 drafts
// with short journals, against reading their records alone (drafts(store))
// in the same run. DraftsListRefresh/long: the same 1,000 drafts with 1 MiB
// journals each (1 GiB in all), against `wc -l` over the journals, with the
// peak memory the refreshes added. The drafts live in a fresh folder under
// $TMPDIR (else /tmp), removed at the end.
//
// TextFitTruncate: TextFit::truncate of 100,000 comment cells of the
// reference file to 80 points with a summing measure, against one
// characterEnds pass over the same cells.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/app/drafts_list_model.h"
#include "core/app/text_fit.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/character_counter.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kDrafts = static_cast<int>(bench::scaled(1000));

double secondsOf(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class NoTelemetry final : public Telemetry {
 public:
  void track(std::string_view, const TelemetryProperties&) override {}
};

// A drafts folder of its own, removed when done.
struct DraftsFolder {
  explicit DraftsFolder(size_t journalBytes) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (fs::path(temporary && *temporary ? temporary : "/tmp") /
                           "tsr-bench-drafts-list-XXXXXX")
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    folder = pattern;
    store = std::make_unique<DraftStore>(folder / "Drafts");
    // Journal lines of a typical length, the last one whole.
    const std::string line = "{\"op\":\"setCell\",\"row\":123456,\"column\":7,\"value\":\"" +
                             std::string(40, 'x') + "\"}\n";
    std::string journal;
    while (journal.size() + line.size() <= journalBytes) journal += line;
    if (journal.empty()) journal = line;
    for (int i = 0; i < kDrafts; ++i) {
      DraftInfo info;
      info.originalPath = "/data/file-" + std::to_string(i) + ".csv";
      info.created = Date{1000.0 + i};
      const fs::path draftFolder = store->root() / info.id.raw();
      store->writeInfo(info, draftFolder);
      std::ofstream(draftFolder / "journal.jsonl", std::ios::binary) << journal;
      journals.push_back(draftFolder / "journal.jsonl");
    }
    std::ofstream list(folder / "journals.txt");
    for (const fs::path& path : journals) list << path.string() << '\n';
  }
  ~DraftsFolder() { fs::remove_all(folder); }

  fs::path folder;
  std::unique_ptr<DraftStore> store;
  std::vector<fs::path> journals;
};

long peakKilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void DraftsListRefresh(benchmark::State& state) {
  const bool longJournals = state.range(0) == 1;
  const size_t journalBytes = longJournals ? static_cast<size_t>(bench::scaled(1 << 20)) : 300;
  DraftsFolder drafts(journalBytes);
  DraftsListModel model(*drafts.store, std::make_shared<NoTelemetry>(), [] { return Date{1e6}; },
                        [](const DraftID&) {});
  model.refresh();  // the page cache holds the journals from here on
  const long peakBefore = peakKilobytes();
  double ours = 0;
  double reference = 0;
  const std::string wc = "xargs -a '" + (drafts.folder / "journals.txt").string() +
                         "' -d '\\n' wc -l > /dev/null";
  for (auto _ : state) {
    ours += secondsOf([&] { model.refresh(); });
    state.PauseTiming();
    if (model.rows().size() != static_cast<size_t>(kDrafts)) {
      state.SkipWithError("not every draft listed");
      break;
    }
    if (longJournals) {
      reference += secondsOf([&] {
        if (std::system(wc.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", wc.c_str());
      });
    } else {
      reference += secondsOf([&] { benchmark::DoNotOptimize(tsr::drafts(*drafts.store)); });
    }
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = 1000 * ours / iterations;
  state.counters[longJournals ? "wc_l_ms" : "records_ms"] = 1000 * reference / iterations;
  state.counters["ratio"] = ours / reference;
  state.counters["journal_MiB"] =
      static_cast<double>(journalBytes) * kDrafts / (1024.0 * 1024.0);
  state.counters["peak_added_MiB"] = static_cast<double>(peakKilobytes() - peakBefore) / 1024.0;
}
BENCHMARK(DraftsListRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->MinTime(bench::minSeconds(2));

// The comment column of the reference file's first records.
std::vector<std::string> referenceComments(size_t count) {
  const fs::path path = bench::requireReferenceCsv();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(static_cast<size_t>(count) * 200);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  const CSVTable table = blockOn(CSVFile::open(std::move(head))->index());
  std::vector<std::string> comments;
  // The last record may be cut by the read.
  const int64_t rows = std::min<int64_t>(static_cast<int64_t>(count), table.rowCount() - 1);
  for (int64_t row = 0; row < rows; ++row) comments.push_back(table.cell(row, 7));
  return comments;
}

// About the advance of a proportional font at 13 points: wider for bytes of
// multi-byte characters, as their glyphs are.
double summingMeasure(std::string_view text) {
  double width = 0;
  for (char c : text) width += static_cast<unsigned char>(c) < 0x80 ? 7.0 : 4.0;
  return width;
}

void TextFitTruncate(benchmark::State& state) {
  static const std::vector<std::string> comments = referenceComments(100'000);
  double ours = 0;
  double reference = 0;
  size_t cut = 0;
  for (auto _ : state) {
    cut = 0;
    ours += secondsOf([&] {
      for (const std::string& comment : comments) {
        const std::string fitted = TextFit::truncate(comment, 80, summingMeasure);
        cut += fitted.size() != comment.size();
        benchmark::DoNotOptimize(fitted);
      }
    });
    state.PauseTiming();
    reference += secondsOf([&] {
      for (const std::string& comment : comments) benchmark::DoNotOptimize(characterEnds(comment));
    });
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["cells"] = static_cast<double>(comments.size());
  state.counters["cut"] = static_cast<double>(cut);
  state.counters["ms"] = 1000 * ours / iterations;
  state.counters["characterEnds_ms"] = 1000 * reference / iterations;
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(TextFitTruncate)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2));

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
