// The query bar's check and example queries on an original of 10,000
// columns, each beside a reference measured in the same run:
// - BM_BarCheck: a repeated barCheck() of a 2,000-character query naming 50
//   of the columns, beside QueryAnalysis::of of the text plus one
//   columnNames() of the original (x_reference, at most 2 wanted);
//   x_first is the first check, which prepares the names' lookup table.
// - BM_Placeholders/k: placeholders beside one columnNames() (x_names, at
//   most 0.05 wanted); k = 0 has a number column first, 1 in the middle,
//   2 none (every column's type is asked).
//
// - BM_StatusMessage: statusMessage of a focused bar holding a 1,000-
//   character query beside one barCheck() of it (x_check, at most 1.2
//   wanted).
//
// usage: bench_tabs_bar [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "bench/best_seconds.h"
#include "bench/random.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/query/query_analysis.h"
#include "core/query/quick_parser.h"
#include "core/tabs/tabs_model.h"
#include "core/view/view_engine.h"

namespace tsr {
namespace {

constexpr int64_t kColumns = 10000;

// Two random lowercase words and the position: "abcd efg 12".
std::vector<std::string> names() {
  bench::Random random;
  std::vector<std::string> out;
  for (int64_t i = 0; i < kColumns; ++i) {
    std::string name;
    for (const size_t letters : {4 + random.below(6), 3 + random.below(5)}) {
      for (size_t k = 0; k < letters; ++k) name += static_cast<char>('a' + random.below(26));
      name += ' ';
    }
    out.push_back(name + std::to_string(i));
  }
  return out;
}

// Header and 20 rows; the number column (if any) at `numberAt`.
std::shared_ptr<DocumentModel> wideOriginal(const std::vector<std::string>& header, int64_t numberAt) {
  MainActor::shared().bindToCurrentThread();
  std::string text;
  for (size_t c = 0; c < header.size(); ++c) text += (c ? "," : "") + header[c];
  text += '\n';
  for (int row = 0; row < 20; ++row) {
    for (int64_t c = 0; c < kColumns; ++c) {
      if (c) text += ',';
      text += c == numberAt ? std::to_string(row * 7) : "t" + std::to_string(row);
    }
    text += '\n';
  }
  auto document = DocumentModel::make(
      "/nonexistent/wide.csv", OpenSource::dialog,
      DocumentServices{DraftStore("/nonexistent/drafts"), std::make_shared<RecordingTelemetry>(),
                       std::make_shared<ManualScheduler>(), [] { return Date(); }, GridMetrics{7, 16}, nullptr,
                       icu::Locale("en_US")},
      std::nullopt);
  const CSVTable table =
      blockOn(CSVFile::open(std::vector<uint8_t>(text.begin(), text.end()))->index()).withLayout(0, true);
  document->setTable(table);
  document->book().replaceSample(ViewEngine::tallies(table, table.columnCount()));
  document->setPhase(DocumentPhase::indexed());
  document->view();
  return document;
}

// select 30 names, where 15 conditions, sort by 5, its values padded so the
// text is `length` characters.
std::string query(const std::vector<std::string>& header, size_t length = 2000) {
  std::string select;
  std::string where;
  std::string sort;
  for (int i = 0; i < 50; ++i) {
    const std::string name = queryName(header[static_cast<size_t>(i) * 197]);
    if (i < 30) {
      select += (i ? ", " : "select ") + name;
    } else if (i < 45) {
      where += (i > 30 ? " and " : " where ") + name + " = 'v" + std::to_string(i) + "'";
    } else {
      sort += (i > 45 ? ", " : " sort by ") + name;
    }
  }
  std::string text = select + where + sort + " desc";
  // Longer values up to the length.
  const size_t pad = text.size() < length ? length - text.size() : 0;
  const size_t at = text.find("'v30'") + 2;
  text.insert(at, std::string(pad, 'x'));
  return text;
}

void BM_BarCheck(benchmark::State& state) {
  const std::vector<std::string> header = names();
  const auto original = wideOriginal(header, 0);
  const auto tabs = TabsModel::make(original);
  const std::string text = query(header);
  tabs->setBarText(text);
  const auto start = std::chrono::steady_clock::now();
  const BarCheck first = tabs->barCheck();
  const double firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!first.runs) state.SkipWithError("the query does not run");
  double best = 1e300;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tabs->barCheck());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double reference = bench::bestSeconds(bench::shortRun() ? 5 : 50, [&] {
    benchmark::DoNotOptimize(QueryAnalysis::of(text));
    benchmark::DoNotOptimize(original->columnNames());
  });
  state.counters["characters"] = static_cast<double>(text.size());
  state.counters["check_us"] = best * 1e6;
  state.counters["reference_us"] = reference * 1e6;
  state.counters["x_reference"] = best / reference;
  state.counters["x_first"] = firstSeconds / reference;
}

void BM_Placeholders(benchmark::State& state) {
  const std::vector<std::string> header = names();
  const int64_t numberAt = state.range(0) == 0 ? 0 : state.range(0) == 1 ? kColumns / 2 : -1;
  const auto original = wideOriginal(header, numberAt);
  const auto tabs = TabsModel::make(original);
  double best = 1e300;
  std::vector<std::string> examples;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    examples = tabs->placeholders();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double names = bench::bestSeconds(bench::shortRun() ? 5 : 50, [&] { benchmark::DoNotOptimize(original->columnNames()); });
  state.counters["placeholders_us"] = best * 1e6;
  state.counters["names_us"] = names * 1e6;
  state.counters["x_names"] = best / names;
  state.counters["number_first"] = examples.at(1).find(" > 0") != std::string::npos ? 1 : 0;
}

void BM_StatusMessage(benchmark::State& state) {
  const std::vector<std::string> header = names();
  const auto original = wideOriginal(header, 0);
  const auto tabs = TabsModel::make(original);
  std::string text = query(header, 1000);
  text.resize(1000);  // cut inside a name: the hint has something to say
  tabs->setBarText(text);
  tabs->barFocused(QueryBarVia::key);
  benchmark::DoNotOptimize(tabs->barCheck());  // the names' lookup table, made once
  double best = 1e300;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tabs->statusMessage());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double check =
      bench::bestSeconds(bench::shortRun() ? 5 : 50, [&] { benchmark::DoNotOptimize(tabs->barCheck()); });
  state.counters["characters"] = static_cast<double>(text.size());
  state.counters["status_us"] = best * 1e6;
  state.counters["check_us"] = check * 1e6;
  state.counters["x_check"] = best / check;
}

BENCHMARK(BM_BarCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Placeholders)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
