// Column names in queries, each beside a reference measured in the same run:
// - BM_NamesAgainstColumns/k: 10,000 written names looked up in a prepared
//   list of 10,000 column names (the list prepared inside the timing), beside
//   normalizing those 10,000 names once (x_normalize). k = 0 writes each
//   name exactly, 1 loosely (other case, underscores for spaces), 2 with a
//   typing mistake (no match: the nearest name is searched).
// - BM_LongWrittenName/n: a pasted name of n characters (one in ten beyond
//   ASCII) against 1,000 names of 100 characters; x_100k is the 200,000
//   character lookup over the 100,000 character one.
// - BM_QueryTable/n (a tenth in a short run): queryTable of a sheet of n rows with data and a sort
//   order for 8 columns; x_1k is the time over the same on 1,000 rows,
//   added_KiB what one table allocates, shared whether every key array is
//   the document's own.
//
// usage: bench_query_names [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "bench/best_seconds.h"
#include "bench/heap_count.h"
#include "bench/random.h"
#include "bench/reference_file.h"
#include "core/csv/record_index.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"
#include "core/query/column_lookup.h"
#include "core/query/query_table.h"

using tsr::bench::gAllocatedBytes;

namespace tsr {
namespace {

std::string word(bench::Random& random, size_t letters) {
  std::string out;
  for (size_t i = 0; i < letters; ++i) {
    if (random.below(12) == 0) {
      out += "\xC3\xA9";  // é
    } else {
      out += static_cast<char>('a' + random.below(26));
    }
  }
  return out;
}

std::vector<std::string> columnNames(size_t count) {
  bench::Random random;
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = word(random, 4 + random.below(6));
    name[0] = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0]);
    name += " " + word(random, 3 + random.below(5)) + " " + std::to_string(i);
    names.push_back(std::move(name));
  }
  return names;
}

std::string written(const std::string& name, int64_t kind, bench::Random& random) {
  std::string out = name;
  if (kind == 1) {
    for (char& c : out) {
      if (c == ' ') c = '_';
      else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
  } else if (kind == 2) {
    out[random.below(out.size() / 2)] = '#';  // a slip inside the words
    out += "x";
  }
  return out;
}

void BM_NamesAgainstColumns(benchmark::State& state) {
  const std::vector<std::string> names = columnNames(10000);
  bench::Random random;
  std::vector<std::string> queries;
  for (const std::string& name : names) queries.push_back(written(name, state.range(0), random));
  int64_t found = 0;
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ColumnNames prepared(names);
    found = 0;
    for (const std::string& q : queries) found += prepared.lookup(q).isFound() ? 1 : 0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double normalize = bench::bestSeconds(10, [&] {
    for (const std::string& name : names) benchmark::DoNotOptimize(QueryEngine::normalizedName(name));
  });
  state.counters["best_ms"] = best * 1e3;
  state.counters["normalize_ms"] = normalize * 1e3;
  state.counters["x_normalize"] = best / normalize;
  state.counters["found"] = static_cast<double>(found);
}

std::vector<std::string> longNames() {
  bench::Random random;
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back(word(random, 100));
  return names;
}

std::string pasted(size_t characters) {
  bench::Random random;
  std::string text;
  for (size_t i = 0; i < characters; ++i) {
    text += i % 10 == 9 ? std::string("\xC3\xA9") : std::string(1, static_cast<char>('a' + random.below(26)));
  }
  return text;
}

void BM_LongWrittenName(benchmark::State& state) {
  const std::vector<std::string> names = longNames();
  const std::string text = pasted(static_cast<size_t>(state.range(0)));
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(QueryEngine::columnIndex(text, names));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["best_ms"] = best * 1e3;
  if (state.range(0) > 100000) {
    const std::string half = pasted(100000);
    state.counters["x_100k"] =
        best / bench::bestSeconds(10, [&] { benchmark::DoNotOptimize(QueryEngine::columnIndex(half, names)); });
  }
}

std::shared_ptr<DocumentModel> sheetWithData(int64_t rows) {
  MainActor::shared().bindToCurrentThread();
  auto document = DocumentModel::make(
      "/nonexistent/big.csv", OpenSource::dialog,
      DocumentServices{DraftStore("/nonexistent/drafts"), std::make_shared<RecordingTelemetry>(),
                       std::make_shared<ManualScheduler>(), [] { return Date(); },
                       GridMetrics{7, 16}, nullptr, icu::Locale("en_US")},
      std::nullopt);
  document->setTable(emptyTable().sheet(rows, 8));
  ViewBook& book = document->book();
  for (int64_t c = 0; c < 8; ++c) {
    auto data = std::make_shared<ColumnData>();
    data->keys.assign(static_cast<size_t>(rows), static_cast<double>(c));
    data->decimals.assign(static_cast<size_t>(rows), 0);
    book.setData(c, std::move(data));
    auto sorted = std::make_shared<SortedColumn>();
    sorted->order.resize(static_cast<size_t>(rows));
    std::iota(sorted->order.begin(), sorted->order.end(), 0u);
    book.setSorted(c, std::move(sorted));
  }
  book.setSteps({ViewStep::sort(1, true), ViewStep::hide(5)});
  return document;
}

double tableSeconds(DocumentModel& document, int repetitions) {
  return bench::bestSeconds(repetitions, [&] { benchmark::DoNotOptimize(queryTable(document)); });
}

void BM_QueryTable(benchmark::State& state) {
  auto document = sheetWithData(bench::scaled(state.range(0)));
  document->view();
  int64_t added = 0;
  bool shared = true;
  double best = 1e300;
  for (auto _ : state) {
    const int64_t before = gAllocatedBytes.load();
    const auto start = std::chrono::steady_clock::now();
    QueryTable table = queryTable(*document);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    added = gAllocatedBytes.load() - before;
    for (const auto& [column, data] : document->book().data()) {
      shared = shared && table.snapshot.data.at(column).get() == data.get();
    }
    benchmark::DoNotOptimize(table);
  }
  auto small = sheetWithData(1000);
  small->view();
  state.counters["best_us"] = best * 1e6;
  state.counters["x_1k"] = best / tableSeconds(*small, 200);
  state.counters["added_KiB"] = static_cast<double>(added) / 1024.0;
  state.counters["shared"] = shared ? 1 : 0;
}

BENCHMARK(BM_QueryTable)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamesAgainstColumns)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongWrittenName)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
