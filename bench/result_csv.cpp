// Result CSV bytes of the first 1,000,000 records of the reference file (8
// columns; a short run takes 100,000), each figure beside its reference
// measured in the same run:
// - BM_ResultData/0: ResultCSV::data without edits on one core (a pool that
//   never runs its helpers) against CSVWriter::output re-delimiting the same
//   records to ';', flattened. x_writer: data over writer (target <= 1.5).
// - BM_ResultData/1: the same on all cores. x_one_core: one core over all
//   cores (target >= 5); same: the bytes equal the one-core bytes.
// - BM_ResultData/2: with 1,000,000 edited cells, all cores and one core.
//   x_writer: one core over the writer (target <= 2); peak_over_output: the
//   most heap the all-core run added, over the output (target <= 2.1).
// - BM_WriteTabDraft: TabsModel::writeTabDraft of the result's bytes against
//   cp + sync of a file of the same bytes. x_cp: draft over cp (target <= 1.3).
// - BM_Spin15: 15 threads spinning for a wall-clock slice; cpus: the
//   processors they got, for reading the all-core figures.
//
// usage: bench_result_csv [benchmark flags] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/heap_count.h"
#include "bench/timing.h"
#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "core/csv/csv_file.h"
#include "core/drafts/csv_writer.h"
#include "core/drafts/edit.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/tabs/result_csv.h"
#include "core/tabs/tab_folders.h"
#include "core/tabs/tabs_model.h"

namespace tsr {
namespace {


using tsr::bench::wallSeconds;

// The first rows of the reference as a file of their own, indexed.
const CSVTable& referenceRows() {
  static const CSVTable table = [] {
    const auto reference = CSVFile::open(bench::requireReferenceCsv());
    const int64_t rows = bench::scaled(1'000'000);
    const CSVTable head = reference->preview(rows + 1);
    const int64_t end = (*head.starts())[static_cast<size_t>(head.recordCount())];
    const auto file = CSVFile::open(ByteBuffer::copy(reference->original()->span().first(static_cast<size_t>(end))));
    return blockOn(file->index());
  }();
  return table;
}

QueryTable resultOf(const CSVTable& table, Overlay overlay) {
  QueryTable result;
  result.snapshot.table = table;
  result.snapshot.overlay = std::move(overlay);
  result.snapshot.rowCount = result.snapshot.overlay.rowCount(table);
  for (int64_t c = 0; c < table.columnCount(); ++c) result.columns.push_back(c);
  result.columnNames = CopyOnWrite<std::vector<std::string>>(table.columnNames());
  return result;
}

// One edited cell in every row of the price column.
Overlay editedOverlay(const CSVTable& table) {
  CellLines lines(static_cast<size_t>(table.rowCount()));
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = {std::to_string(i) + ".25"};
  Overlay overlay;
  overlay.apply(Edit::setCells(0, 3, std::move(lines)), table);
  return overlay;
}

double writerSeconds(const CSVTable& table) {
  return wallSeconds([&] {
    const Bytes flat = CSVWriter::output(table, Overlay(), std::nullopt, uint8_t{';'}).flattened();
    benchmark::DoNotOptimize(flat->data());
  });
}

Bytes oneCore(const QueryTable& result) {
  ManualPool never(1);
  return ResultCSV::data(result, never);
}

void BM_ResultData(benchmark::State& state) {
  const CSVTable& table = referenceRows();
  const int mode = static_cast<int>(state.range(0));
  const QueryTable result = resultOf(table, mode == 2 ? editedOverlay(table) : Overlay());
  double dataTime = 0, oneTime = 0, writerTime = 0, peak = 0, output = 0;
  bool same = true;
  int runs = 0;
  for (auto _ : state) {
    writerTime += writerSeconds(table);
    Bytes one;
    oneTime += wallSeconds([&] { one = oneCore(result); });
    Bytes all;
    peak += static_cast<double>(bench::peakAdded([&] { dataTime += wallSeconds([&] { all = ResultCSV::data(result); }); }));
    output += static_cast<double>(all->size());
    same = same && all->size() == one->size() && std::equal(all->data(), all->data() + all->size(), one->data());
    ++runs;
  }
  state.counters["rows"] = static_cast<double>(result.rowCount());
  state.counters["mb"] = output / runs / 1e6;
  state.counters["writer_ms"] = writerTime / runs * 1e3;
  state.counters["one_core_ms"] = oneTime / runs * 1e3;
  state.counters["all_cores_ms"] = dataTime / runs * 1e3;
  state.counters["x_writer"] = (mode == 1 ? dataTime : oneTime) / writerTime;
  state.counters["x_one_core"] = oneTime / dataTime;
  state.counters["peak_over_output"] = peak / output;
  state.counters["same"] = same ? 1 : 0;
  state.counters["cores"] = usableProcessorCount();
}
BENCHMARK(BM_ResultData)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(bench::shortRun() ? 1 : 3)->UseRealTime();

void BM_WriteTabDraft(benchmark::State& state) {
  const Bytes bytes = ResultCSV::data(resultOf(referenceRows(), Overlay()));
  const std::filesystem::path folder = bench::scratchFolder("bench-result-csv");
  const std::filesystem::path source = folder / "source.csv";
  {
    std::ofstream out(source, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  std::filesystem::create_directories(folder / "draft");
  const ResultFile result;
  double draftTime = 0, cpTime = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::filesystem::path copy = folder / "copy.csv";
    std::filesystem::remove(copy);
    const std::string command = "cp '" + source.string() + "' '" + copy.string() + "' && sync '" + copy.string() + "'";
    cpTime += wallSeconds([&] {
      if (std::system(command.c_str()) != 0) std::abort();
    });
    Draft draft = newTabDraft(folder / "draft", runs + 1, Date::now());
    draftTime += wallSeconds([&] {
      if (TabsModel::writeTabDraft(draft, bytes, result)) std::abort();
    });
    ++runs;
  }
  std::filesystem::remove_all(folder);
  state.counters["mb"] = static_cast<double>(bytes->size()) / 1e6;
  state.counters["cp_sync_ms"] = cpTime / runs * 1e3;
  state.counters["draft_ms"] = draftTime / runs * 1e3;
  state.counters["x_cp"] = draftTime / cpTime;
}
BENCHMARK(BM_WriteTabDraft)->Unit(benchmark::kMillisecond)->Iterations(bench::shortRun() ? 1 : 5)->UseRealTime();

const bool kSpin15 = bench::registerSpin15();

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
