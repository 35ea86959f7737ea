// Cell edits, cell reads and row-range inserts and deletes through the
// overlay over a table of ten million rows, with up to a million edited
// cells, beside plain references measured in the same run; and the cost of a
// snapshot (a copy handed to background work) and of the first edit after
// one, with the allocations each makes counted by a replaced operator new.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/heap_count.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"

using tsr::bench::gAllocations;

namespace tsr {
namespace {

const int64_t kRows = tsr::bench::scaled(10'000'000);

const CSVTable& bigTable() {
  static const CSVTable table = [] {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(kRows) * 12 + 16);
    const std::string header = "id,name,price\n";
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (int64_t r = 0; r < kRows; ++r) {
      const std::string line = std::to_string(r) + ",n" + std::to_string(r % 997) + ",9.5\n";
      bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return blockOn(CSVFile::open(std::move(bytes))->index()).withLayout(0, true);
  }();
  return table;
}

// An overlay with `cells` edited cells spread over the rows, and a row axis
// made by a few structural edits, so that reads go through the mapping.
const Overlay& editedOverlay(int64_t cells) {
  static std::map<int64_t, std::unique_ptr<Overlay>> made;
  auto& slot = made[cells];
  if (!slot) {
    const CSVTable& table = bigTable();
    slot = std::make_unique<Overlay>();
    const int64_t stride = kRows / cells;
    for (int64_t i = 0; i < cells; ++i) {
      slot->apply(Edit::operation(Operation::setCell(i * stride, i % 3, "edit" + std::to_string(i))), table);
    }
    slot->apply(Edit::insertRows(kRows / 3, 5), table);
    slot->apply(Edit::moveRows(10, 100, kRows / 2, false), table);
    slot->apply(Edit::deleteRows(IndexSet::range(kRows / 4, 50)), table);
  }
  return *slot;
}

void BM_CellEdit(benchmark::State& state) {
  const CSVTable& table = bigTable();
  Overlay& overlay = const_cast<Overlay&>(editedOverlay(state.range(0)));
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int64_t> row(0, overlay.rowCount(table) - 1);
  for (auto _ : state) {
    const int64_t r = row(rng);
    const Operation undo = overlay.apply(Operation::setCell(r, 1, "typed"), table);
    overlay.apply(undo, table);  // keep the overlay's size steady
  }
  state.SetLabel("edit and its undo; edited cells " + std::to_string(overlay.rows().size()) + " rows");
}

void BM_CellRead(benchmark::State& state) {
  const CSVTable& table = bigTable();
  const Overlay& overlay = editedOverlay(state.range(0));
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<int64_t> row(0, overlay.rowCount(table) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(table.cell(row(rng), 1, overlay));
}

// Reference: the same random reads straight from the table, no overlay.
void BM_TableCellRead(benchmark::State& state) {
  const CSVTable& table = bigTable();
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<int64_t> row(0, kRows - 1);
  for (auto _ : state) benchmark::DoNotOptimize(table.cell(row(rng), 1));
}

void BM_InsertRowRange(benchmark::State& state) {
  const CSVTable& table = bigTable();
  Overlay& overlay = const_cast<Overlay&>(editedOverlay(state.range(0)));
  for (auto _ : state) {
    const Edit undo = overlay.apply(Edit::insertRows(kRows / 2 + 7, 1000), table);
    overlay.apply(undo, table);
  }
  state.SetLabel("insert 1000 rows mid-table and delete them again");
}

void BM_DeleteRowRange(benchmark::State& state) {
  const CSVTable& table = bigTable();
  Overlay& overlay = const_cast<Overlay&>(editedOverlay(state.range(0)));
  for (auto _ : state) {
    const Edit undo = overlay.apply(Edit::deleteRows(IndexSet::range(kRows / 5, 100'000)), table);
    overlay.apply(undo, table);
  }
  state.SetLabel("delete 100000 rows (with their edits) and restore them");
}

// Reference: what one entry per row costs for the same insert.
void BM_VectorAxisInsert(benchmark::State& state) {
  std::vector<int64_t> source(static_cast<size_t>(kRows));
  for (int64_t i = 0; i < kRows; ++i) source[static_cast<size_t>(i)] = i;
  for (auto _ : state) {
    source.insert(source.begin() + kRows / 2, 1000, -1);
    source.erase(source.begin() + kRows / 2, source.begin() + kRows / 2 + 1000);
    benchmark::DoNotOptimize(source.data());
  }
  state.SetLabel("10M-entry vector: insert 1000 and erase them");
}

// A snapshot: the copy of an overlay that a view job or a query takes.
void BM_Snapshot(benchmark::State& state) {
  const Overlay& overlay = editedOverlay(state.range(0));
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    Overlay snapshot = overlay;
    benchmark::DoNotOptimize(&snapshot);
  }
  state.counters["allocs/snapshot"] =
      static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
  state.SetLabel("copy of an overlay with " + std::to_string(overlay.rows().size()) + " edited rows");
}

// The first cell edit after a snapshot, which pays for what it unshares.
void BM_EditAfterSnapshot(benchmark::State& state) {
  const CSVTable& table = bigTable();
  Overlay& overlay = const_cast<Overlay&>(editedOverlay(state.range(0)));
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int64_t> row(0, overlay.rowCount(table) - 1);
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto snapshot = std::make_unique<Overlay>(overlay);
    const int64_t r = row(rng);
    state.ResumeTiming();
    const int64_t before = gAllocations.load();
    const Operation undo = overlay.apply(Operation::setCell(r, 1, "typed"), table);
    allocations += gAllocations.load() - before;
    state.PauseTiming();
    overlay.apply(undo, table);
    snapshot.reset();
    state.ResumeTiming();
  }
  state.counters["allocs/edit"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetLabel("one cell edit while a snapshot is held");
}

// Reference: copying one flat array of a million row numbers.
void BM_VectorCopy(benchmark::State& state) {
  const std::vector<int64_t> rows(1'000'000, 7);
  for (auto _ : state) {
    std::vector<int64_t> copy = rows;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel("reference: copy of a 1M-entry int64 vector");
}

BENCHMARK(BM_Snapshot)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
// Few rounds: each one sets up a fresh snapshot outside the timing, which a
// deep-copying overlay pays for in full.
BENCHMARK(BM_EditAfterSnapshot)->Arg(1'000'000)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellEdit)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellRead)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableCellRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertRowRange)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRowRange)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAxisInsert)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
