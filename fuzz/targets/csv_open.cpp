// Opening any bytes: sniffing, previewing and indexing never crash, the index
// is the same for one range and for many, a whole preview agrees with it, and
// every cell of every row reads the same through both field readers.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/foundation/utf8.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "fuzz/require.h"

namespace {

void sameIndex(const tsr::CSVTable& a, const tsr::CSVTable& b) {
  FUZZ_REQUIRE(*a.starts() == *b.starts());
  FUZZ_REQUIRE(a.lastTerminated() == b.lastTerminated());
  FUZZ_REQUIRE(a.widths() == b.widths());
}

// Bounded so that one input of many short rows and one wide row stays quick.
constexpr int64_t kMostCells = 20000;

void readEveryCell(const tsr::CSVTable& table) {
  int64_t cells = 0;
  for (int64_t row = 0; row < table.rowCount(); ++row) {
    std::vector<std::string> fields = table.fields(row);
    FUZZ_REQUIRE(row >= table.dataRecordCount() || !fields.empty());
    for (const auto& f : fields) FUZZ_REQUIRE(tsr::isValidUTF8(f));
    for (int64_t column = 0; column < table.columnCount() && cells < kMostCells; ++column, ++cells) {
      std::string cell = table.cell(row, column);
      const bool inRecord = column < static_cast<int64_t>(fields.size());
      FUZZ_REQUIRE(inRecord ? cell == fields[static_cast<size_t>(column)] : cell.empty());
    }
  }
  for (int64_t i = 0; i < table.titleLineCount(); ++i) {
    for (const auto& f : table.titleFields(i)) FUZZ_REQUIRE(tsr::isValidUTF8(f));
  }
  for (const auto& name : table.columnNames()) FUZZ_REQUIRE(tsr::isValidUTF8(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = tsr::CSVFile::open(std::vector<uint8_t>(data, data + size));
  FUZZ_REQUIRE(file->contentStart() >= 0 &&
          file->contentStart() <= static_cast<int64_t>(file->text().size()));

  // The chunks run on this thread, as many ranges and the same merge as on
  // the pool, without waking pool threads for every input.
  tsr::ManualPool jobs;
  auto indexed = [&](int64_t chunks) {
    tsr::Task<tsr::CSVTable> task = file->index(chunks, jobs);
    jobs.runAll();
    return tsr::blockOn(task);
  };
  const tsr::CSVTable one = indexed(1);
  FUZZ_REQUIRE(one.isComplete());
  FUZZ_REQUIRE(!one.starts()->empty());
  FUZZ_REQUIRE(std::is_sorted(one.starts()->begin(), one.starts()->end()));

  // Two ranges, and a count the input picks up to ranges of a byte each, which
  // puts boundaries inside quote pairs and line endings; every range costs
  // time per input, so the count stays small.
  const int64_t picked = size == 0 ? 3 : 3 + data[size / 2] % 62;
  for (int64_t chunks : {int64_t{2}, std::min<int64_t>(static_cast<int64_t>(size), picked)}) {
    sameIndex(one, indexed(chunks));
  }

  if (!file->isPartial()) {
    sameIndex(one, file->preview(one.recordCount() + 1));
  }
  const tsr::CSVTable head = file->preview(3);
  FUZZ_REQUIRE(head.recordCount() <= 3);
  FUZZ_REQUIRE(std::equal(head.starts()->begin(), head.starts()->end() - 1, one.starts()->begin()));
  readEveryCell(head);
  readEveryCell(one);
  return 0;
}
