/*
 * Checks that a copied overlay works as a snapshot: it shares its row blocks with the original,
 * and edits to the original copy what they change instead of altering the copy. The fixture
 * spreads edits over thousands of rows, then each test takes a copy, edits the original and
 * compares what the copy reads with texts captured beforehand. The last test does so with a reader
 * on a second thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::gridText;
using tsr::testing::tableOf;

constexpr int64_t kRows = 3000;

// Every shown cell of the overlay, row by row.
std::vector<std::string> reads(const Overlay& overlay, const CSVTable& table) {
  std::vector<std::string> out;
  for (int64_t r = 0; r < overlay.rowCount(table); ++r) {
    for (int64_t c = 0; c < overlay.columnLimit(table); ++c) out.push_back(table.cell(r, c, overlay));
  }
  return out;
}

struct SnapshotTest : ::testing::Test {
  CSVTable table = tableOf(gridText(kRows, 3), 0, true);
  Overlay overlay;

  void SetUp() override {
    // Enough edited rows for several blocks.
    for (int64_t r = 0; r < kRows; r += 2) {
      overlay.apply(Operation::setCell(r, r % 3, "e" + std::to_string(r)), table);
    }
    overlay.apply(Edit::renameColumn(1, "renamed"), table);
    overlay.apply(Edit::insertRows(10, 2), table);
  }
};

TEST_F(SnapshotTest, ACopySharesEverythingAndACellEditCopiesOneBlock) {
  const Overlay snapshot = overlay;
  ASSERT_TRUE(snapshot.rows().sharesWith(overlay.rows()));
  const size_t blocks = snapshot.rows().sharedBlocks(overlay.rows());
  // With several blocks in play, losing exactly one is clearly different from copying them all.
  ASSERT_GT(blocks, 3u);
  const std::vector<std::string> before = reads(snapshot, table);

  overlay.apply(Operation::setCell(1501, 0, "new"), table);  // an edited row's block
  EXPECT_EQ(snapshot.rows().sharedBlocks(overlay.rows()), blocks - 1);
  // An edit that leaves the text as it is copies nothing more.
  overlay.apply(Operation::setCell(1601, 1, table.cell(1601, 1, overlay)), table);
  EXPECT_EQ(snapshot.rows().sharedBlocks(overlay.rows()), blocks - 1);
  EXPECT_EQ(reads(snapshot, table), before);
  // Row 1501 had no edit when the copy was taken, so the snapshot has no value there and still
  // reads the table's text.
  EXPECT_EQ(snapshot.value(1501, 0), std::nullopt);
  EXPECT_EQ(overlay.value(1501, 0), "new");
}

TEST_F(SnapshotTest, StructuralEditsOfTheOriginalLeaveTheSnapshotAsItWas) {
  const Overlay snapshot = overlay;
  const Overlay reference = snapshot;  // equality is by content
  // The snapshot and the reference share storage, so a write leaking into it would change both and
  // leave them equal. These texts are independent and would reveal it.
  const std::vector<std::string> before = reads(snapshot, table);
  const std::vector<Edit> edits{
      Edit::insertRows(700, 300),
      Edit::deleteRows(IndexSet::range(50, 900)),
      Edit::moveRows(0, 40, 200, false),
      Edit::insertColumns(1, 1),
      Edit::renameColumn(0, "first"),
      Edit::deleteColumns(IndexSet::range(2, 1)),
  };
  // Each edit applies on top of the earlier ones, so its positions refer to the overlay as it
  // stands by then.
  for (const Edit& edit : edits) {
    overlay.apply(edit, table);
    ASSERT_EQ(snapshot, reference) << edit.name();
  }
  EXPECT_EQ(reads(snapshot, table), before);
  EXPECT_EQ(snapshot.headerName(1, table), "renamed");
  EXPECT_NE(overlay, snapshot);
}

// The snapshot is read on another thread while the original is edited, as
// background work reads what the main actor handed it.
TEST_F(SnapshotTest, ASnapshotReadsOnAnotherThreadWhileTheOriginalIsEdited) {
  const Overlay snapshot = overlay;
  const std::vector<std::string> expected = reads(snapshot, table);
  // Written by the reader alone and looked at after join, so the vector needs no lock.
  std::vector<std::string> seen;
  std::thread reader([&] {
    for (int round = 0; round < 3; ++round) seen = reads(snapshot, table);
  });
  // Writes to every seventh row across the whole table, so they reach into blocks the reader is
  // going through at the same time.
  for (int64_t r = 0; r < kRows; r += 7) overlay.apply(Operation::setCell(r, 1, "w"), table);
  overlay.apply(Edit::deleteRows(IndexSet::range(100, 500)), table);
  reader.join();
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tsr
