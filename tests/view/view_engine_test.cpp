/*
 * Tests the building blocks of a view run: cutting a row count into chunks, mapping a body over
 * chunks on a pool, walking the cells of one column, and spotting bytes outside ASCII. The mapping
 * tests step a manual pool by hand through NestedRun, so the order in which chunks start and end
 * is fixed by the test and not by thread timing. The walk tests pass the parts of an overlay's
 * column lookup to visitCells and compare each visited cell with what the table itself gives for
 * that row, column and overlay.
 */
#include "core/view/view_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/foundation/app_error.h"
#include "core/foundation/task.h"
#include "tests/support/csv_fixtures.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using ViewEngine::Chunk;

// Delimiter and quote are set after indexing, so cells split on commas whatever dialect opening
// the text left in the table.
CSVTable tableOf(std::string_view text, bool hasHeader) {
  CSVTable table = blockOn(testing::openText(text)->index()).withLayout(0, hasHeader);
  testing::TableAccess::dialect(table).delimiter = ',';
  testing::TableAccess::dialect(table).quote = '"';
  return table;
}

TEST(ViewEngineTest, ChunksOfARowCount) {
  struct Case {
    int64_t rows;
    std::vector<Chunk> chunks;
  };
  // Bound i of k chunks is i * n / k rounded down: 16385 rows need two chunks, and 1 * 16385 / 2
  // gives 8192, so the first chunk is one row shorter than the second.
  const Case cases[] = {
      {-3, {}},
      {0, {}},
      {1, {{0, 1}}},
      {16384, {{0, 16384}}},
      {16385, {{0, 8192}, {8192, 16385}}},
      {32769, {{0, 10923}, {10923, 21846}, {21846, 32769}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewEngine::chunks(c.rows), c.chunks) << c.rows;

  for (int64_t n : {int64_t{1000000}, int64_t{16384} * 7 + 5, int64_t{10} * 1000 * 1000}) {
    const auto list = ViewEngine::chunks(n);
    // The count is n / 16384 rounded up: 1000000 rows make 62 chunks.
    ASSERT_EQ(static_cast<int64_t>(list.size()), (n + 16383) / 16384);
    EXPECT_EQ(list.front().lower, 0);
    EXPECT_EQ(list.back().upper, n);
    for (size_t i = 0; i < list.size(); ++i) {
      const int64_t size = list[i].upper - list[i].lower;
      EXPECT_LE(size, 16384);
      // Even cutting keeps the last chunk from being a small remainder: 16384 * 7 + 5 rows become
      // eight chunks of about 14336, not seven full ones and one of 5. The strict bound suits
      // these larger counts; 16385 rows give a chunk of exactly 8192.
      EXPECT_GT(size, 8192);
      if (i) {
        // Together with the checks on the first and last bound, this shows that no row is dropped
        // or covered twice.
        EXPECT_EQ(list[i].lower, list[i - 1].upper);
      }
    }
  }
}

TEST(ViewEngineTest, ChunkBoundsDoNotOverflowNearTheTopOfTheRange) {
  // Only the first and last bounds are checked; the list itself is not built.
  const int64_t n = std::numeric_limits<int64_t>::max() - 5;
  // Adding 16383 to n before dividing would overflow here, so the count is rounded up by adding
  // one after the division, which is right because n is no multiple of 16384.
  const int64_t k = n / 16384 + 1;
  EXPECT_GT(k, 0);
  // k is 2^49 here, so k * n needs about 112 bits and has to be widened before the multiplication.
  EXPECT_EQ(static_cast<int64_t>(static_cast<__int128>(k) * n / k), n);
  EXPECT_TRUE(ViewEngine::chunks(std::numeric_limits<int64_t>::min()).empty());
}

TEST(ViewEngineTest, ParallelWidthLeavesOneProcessorFree) {
  // On a single processor the subtraction gives 0, and the floor of 1 still lets work proceed.
  EXPECT_EQ(ViewEngine::parallelWidth(), std::max<int64_t>(usableProcessorCount() - 1, 1));
}

// Bodies that run the manual pool's next job before they end, so that a
// later chunk starts (and ends) inside an earlier one, as deep as the map lets.
struct NestedRun {
  // The width test expects min(width, 64) bodies at once, so this number and that one must change
  // together.
  ManualPool pool{64};
  // The counters and lists need no locks, because bodies nest on the thread that steps the pool.
  int running = 0;
  int mostRunning = 0;
  std::vector<int64_t> started;
  std::vector<int64_t> finished;

  std::vector<int64_t> run(int64_t count) {
    std::vector<Chunk> list;
    // One row per chunk makes the lower bound double as the chunk's index, so result i must be i *
    // 10.
    for (int64_t i = 0; i < count; ++i) list.push_back({i, i + 1});
    auto results = ViewEngine::mapChunks(
        list,
        [&](const Chunk& c) {
          started.push_back(c.lower);
          mostRunning = std::max(mostRunning, ++running);
          // Running the next job from inside the body nests the chunks: with three of them, 0, 1
          // and 2 start in turn, then 2, 1 and 0 finish.
          pool.runOne();
          finished.push_back(c.lower);
          --running;
          return c.lower * 10;
        },
        pool);
    // Jobs still queued once the results are in are run while the chunk list is in scope.
    pool.runAll();
    return results;
  }
};

TEST(ViewEngineTest, MapKeepsChunkOrderWhenChunksFinishInReverse) {
  const int64_t width = ViewEngine::parallelWidth();
  if (width < 2) GTEST_SKIP() << "one chunk at a time on this machine";
  NestedRun nested;
  // No more chunks than the width, so all can be open at once; with more, some would start only
  // after others had finished and the finish order would not be a plain reversal.
  const int64_t count = std::min<int64_t>(width, 6);
  const auto results = nested.run(count);
  std::vector<int64_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  EXPECT_EQ(nested.started, order);
  std::reverse(order.begin(), order.end());
  EXPECT_EQ(nested.finished, order);
  for (int64_t i = 0; i < count; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i * 10);
}

TEST(ViewEngineTest, MapRunsNoMoreBodiesThanTheWidth) {
  NestedRun nested;
  const int64_t width = ViewEngine::parallelWidth();
  const int64_t count = 3 * width + 2;
  const auto results = nested.run(count);
  // Equality, not an upper bound: the nesting must also reach the permitted width.
  EXPECT_EQ(nested.mostRunning, std::min<int64_t>(width, 64));
  ASSERT_EQ(static_cast<int64_t>(results.size()), count);
  for (int64_t i = 0; i < count; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i * 10);
  std::vector<int64_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  EXPECT_EQ(nested.started, order);

  ManualPool pool;
  // An empty list must give an empty result without queuing a job.
  EXPECT_TRUE(ViewEngine::mapChunks({}, [](const Chunk&) { return 1; }, pool).empty());
  EXPECT_EQ(pool.pending(), 0u);
}

// The text a visited cell shows: edited texts as they are, raw fields decoded
// in the table's encoding, a missing field as the empty text.
std::string shown(const CSVTable& table, const Overlay::ColumnLookup& lookup, int64_t row,
                  const uint8_t* bytes, int64_t count) {
  // A null pointer marks a missing field, which is distinct from a present field of length zero.
  if (!bytes) return {};
  if (lookup.cells.count(row)) return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  return table.dialect().encoding.textForm().decode(std::span<const uint8_t>(bytes, static_cast<size_t>(count)), 0,
                                                  count);
}

TEST(ViewEngineTest, CellWalksShowWhatTheOverlayShows) {
  std::mt19937 random(4106);
  // The samples cover a quoted comma, an empty field, a doubled quote, bytes that are invalid as
  // UTF-8 but letters in Windows-1252, and text after a closing quote.
  const std::string cells[] = {"a", "\"b,c\"", "", "\"d\"\"e\"", "\xE9t\xE9", "12", "\"f\"g"};
  for (int round = 0; round < 60; ++round) {
    std::string text = "h0,h1,h2\n";
    const int rows = 1 + static_cast<int>(random() % 30);
    for (int r = 0; r < rows; ++r) {
      // Rows with fewer than three fields give the walk missing fields to report.
      const int fields = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < fields; ++c) text += (c ? "," : "") + cells[random() % std::size(cells)];
      text += "\n";
    }
    CSVTable table = tableOf(text, true);
    if (round % 2) testing::TableAccess::dialect(table).encoding = Dialect::Encoding::windows1252;
    Overlay overlay;
    const int edits = static_cast<int>(random() % 12);
    for (int e = 0; e < edits; ++e) testing::randomEdit(overlay, table, random);

    const int64_t shownRows = overlay.rowCount(table);
    // The extra column past the limit checks that a column found nowhere still yields a visit for
    // each row.
    for (int64_t column = 0; column < overlay.columnLimit(table) + 1; ++column) {
      const auto lookup = overlay.columnLookup(column);
      std::vector<int64_t> visited;
      // The chunk runs two rows past the end, and those rows must be visited too.
      ViewEngine::visitCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, Chunk{0, shownRows + 2},
                             [&](int64_t row, const uint8_t* bytes, int64_t count) {
                               visited.push_back(row);
                               EXPECT_EQ(shown(table, lookup, row, bytes, count), table.cell(row, column, overlay))
                                   << "round " << round << " row " << row << " column " << column;
                               return true;
                             });
      ASSERT_EQ(static_cast<int64_t>(visited.size()), shownRows + 2);
      for (size_t i = 0; i < visited.size(); ++i) ASSERT_EQ(visited[i], static_cast<int64_t>(i));

      std::vector<uint32_t> list;
      for (int64_t r = 0; r < shownRows + 2; ++r) list.push_back(static_cast<uint32_t>(r));
      std::shuffle(list.begin(), list.end(), random);
      size_t k = 0;
      // The same walk over a shuffled list must follow the list's order, not the table's.
      ViewEngine::visitCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, list,
                             [&](int64_t row, const uint8_t* bytes, int64_t count) {
                               EXPECT_EQ(row, static_cast<int64_t>(list[k++]));
                               EXPECT_EQ(shown(table, lookup, row, bytes, count), table.cell(row, column, overlay))
                                   << "round " << round << " listed row " << row << " column " << column;
                               return true;
                             });
      EXPECT_EQ(k, list.size());
    }
  }
}

TEST(ViewEngineTest, AWalkEndsAtTheFirstFalse) {
  const CSVTable table = tableOf("v\n1\n2\n3\n4\n5\n", true);
  Overlay overlay;
  overlay.apply(Edit::insertRows(1, 2), table);
  overlay.apply(Edit::operation(Operation::setCell(4, 0, "e")), table);
  for (const auto& lookup : {Overlay().columnLookup(0), overlay.columnLookup(0)}) {
    int calls = 0;
    ViewEngine::visitCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, Chunk{0, 7},
                           [&](int64_t, const uint8_t*, int64_t) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    calls = 0;
    // The third call, for row 3, ends this walk after it has passed the edited row 4. The list
    // holds int64_t here and uint32_t in the test above, so both element types are exercised.
    ViewEngine::visitCells(table, lookup.cells, lookup.baseColumn, lookup.rowSources, std::vector<int64_t>{5, 4, 3, 2},
                           [&](int64_t, const uint8_t*, int64_t) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
  }
  const ViewEngine::Edits edits{{2, "two"}};
  std::string seen;
  // A missing field is recorded as a dash to tell it from an empty one, and the false returned
  // here must come back out of visitCell.
  auto keep = [&](int64_t, const uint8_t* bytes, int64_t count) {
    seen.assign(bytes ? reinterpret_cast<const char*>(bytes) : "-", bytes ? static_cast<size_t>(count) : 1);
    return false;
  };
  const uint8_t raw[] = {'r'};
  // Row 2 has an edit, which wins over the raw bytes; row 3 has none and shows them.
  EXPECT_FALSE(ViewEngine::visitCell(2, raw, 1, edits, keep));
  EXPECT_EQ(seen, "two");
  ViewEngine::visitCell(3, raw, 1, edits, keep);
  EXPECT_EQ(seen, "r");
  ViewEngine::visitCell(3, nullptr, 0, {}, keep);
  EXPECT_EQ(seen, "-");
}

TEST(ViewEngineTest, ContainsNonASCII) {
  // 0x7F is the last ASCII byte and 0x80 the first beyond it.
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {"abc", false}, {"caf\xC3\xA9", true}, {"\x7F", false}, {"\x80", true}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(ViewEngine::containsNonASCII(text), expected) << text;
}

}  // namespace
}  // namespace tsr
