/*
 * Compares ShownCells, which reads many cells through one reader, with the table's and overlay's
 * own lookups of single cells, and checks that the inverse returned by Overlay::apply holds the
 * texts shown before the edit. Both tests make a table from ragged CSV text and put a random
 * overlay on top before reading anything. Each test draws all its data from one generator with a
 * fixed seed, so adding, removing or reordering a draw changes everything after it.
 */
#include "core/drafts/shown_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/app_error.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::tableOf;

// Ragged rows of quoted, empty and plain fields, some with line breaks
// inside quotes.
std::string raggedText(std::mt19937& random, int rows, int columns) {
  // The number appended to each field lands after any closing quote, so row 1, column 2 can hold
  // ""102: a quoted part with plain text behind it.
  const std::vector<std::string> fields = {"", "x", "\"q,\"\"uo\"\"\"", "\"a\nb\"", "\"\"", "\xC3\xA9t\xC3\xA9", "9"};
  std::string text;
  for (int r = 0; r < rows; ++r) {
    const int width = 1 + static_cast<int>(random() % static_cast<unsigned>(columns));
    for (int c = 0; c < width; ++c) {
      if (c) text += ',';
      text += fields[random() % fields.size()] + std::to_string(r * 100 + c);
    }
    // Two of three remainders choose LF, so one text can mix both line endings, and its last row
    // is always terminated.
    text += random() % 3 ? "\n" : "\r\n";
  }
  return text;
}

// A random overlay over table: cell sets, row and column inserts, deletes
// and moves.
Overlay randomOverlay(const CSVTable& table, std::mt19937& random) {
  Overlay overlay;
  for (int k = 0; k < 25; ++k) {
    testing::randomEdit(overlay, table, random);
    // A limit above 1 keeps the modulus below from being zero; with 5 columns, from is 0 to 3.
    if (random() % 4 == 0 && overlay.columnLimit(table) > 1) {
      const int64_t limit = overlay.columnLimit(table);
      const int64_t from = static_cast<int64_t>(random() % static_cast<uint64_t>(limit - 1));
      try {
        overlay.apply(Edit::moveColumns(from, 1, limit - 1, false), table);
      } catch (const AppError&) {
        // A refused move changes nothing.
      }
    }
  }
  return overlay;
}

TEST(ShownCellsTest, ARowReadOnceEqualsEachCellReadAlone) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const CSVTable table = tableOf(raggedText(random, 1 + round % 9, 1 + round % 7), 0, round % 2 == 0);
    const Overlay overlay = round % 5 == 0 ? Overlay() : randomOverlay(table, random);
    const int64_t rows = overlay.rowCount(table);
    const int64_t columns = overlay.columnLimit(table);
    // One reader serves the whole round, so state left from one cell or row must not leak into the
    // next answer.
    ShownCells reader(table, overlay);
    // Rows run one past each end, and columns from -1 to two past the last, so both ways of
    // reading must also agree outside the table.
    for (int64_t row = -1; row <= rows; ++row) {
      std::vector<int64_t> order;
      for (int64_t c = -1; c <= columns + 1; ++c) order.push_back(c);
      // Shuffled columns make the reader go backwards within a row too, not just from left to
      // right.
      std::shuffle(order.begin(), order.end(), random);
      for (const int64_t column : order) {
        ASSERT_EQ(reader.cell(row, column), table.cell(row, column, overlay))
            << "round " << round << " row " << row << " column " << column;
        ASSERT_EQ(reader.baseValue(row, column), overlay.baseValue(row, column, table))
            << "round " << round << " row " << row << " column " << column;
      }
    }
  }
}

// A fill or paste reads each old value once, from one split of each row;
// the inverse holds the texts shown before, cell for cell.
TEST(ShownCellsTest, AnEditOfWideRowsKeepsEveryOldText) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    const CSVTable table = tableOf(raggedText(random, 6, 40), 0, true);
    Overlay overlay = randomOverlay(table, random);
    const int64_t rows = overlay.rowCount(table);
    const int64_t columns = overlay.columnLimit(table);
    // Both counts are moduli below, so a table left without rows or columns has to be skipped.
    if (rows == 0 || columns == 0) continue;
    std::vector<CellBlock> blocks;
    std::vector<CellBlock> before;
    for (int b = 0; b < 1 + round % 3; ++b) {
      const int64_t row = static_cast<int64_t>(random() % static_cast<uint64_t>(rows));
      const int64_t column = static_cast<int64_t>(random() % static_cast<uint64_t>(columns));
      // Height and width stop at the table's edge: with 5 rows and row 3, height is 1 or 2.
      const int64_t height = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(rows - row));
      const int64_t width = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(columns - column));
      CellBlock block{row, column, {}};
      CellBlock old{row, column, {}};
      for (int64_t r = row; r < row + height; ++r) {
        block.values.emplace_back();
        old.values.emplace_back();
        for (int64_t c = column; c < column + width; ++c) {
          // Some values equal the shown text: setting one changes nothing.
          std::string shown = table.cell(r, c, overlay);
          // shown is copied here, before the next line moves it away.
          block.values.back().push_back(random() % 3 ? "v" + std::to_string(r * 1000 + c) : shown);
          old.values.back().push_back(std::move(shown));
        }
      }
      blocks.push_back(std::move(block));
      before.push_back(std::move(old));
    }
    // Disjoint blocks only, so that every old text is the one shown before the edit.
    bool overlapping = false;
    for (size_t i = 0; i < blocks.size(); ++i) {
      for (size_t j = i + 1; j < blocks.size(); ++j) {
        const auto& a = blocks[i];
        const auto& b = blocks[j];
        // The ranges are half-open: a block at row 2 with 3 rows ends before row 5, so one
        // starting at row 5 does not overlap it. values[0] exists because height is at least 1.
        overlapping |= a.row < b.row + static_cast<int64_t>(b.values.size()) &&
                       b.row < a.row + static_cast<int64_t>(a.values.size()) &&
                       a.column < b.column + static_cast<int64_t>(b.values[0].size()) &&
                       b.column < a.column + static_cast<int64_t>(a.values[0].size());
      }
    }
    // Both lists shrink together, so before[0] still describes blocks[0].
    if (overlapping) {
      blocks.resize(1);
      before.resize(1);
    }
    // The expected inverse below makes the same choice between setCells and setBlocks, as the two
    // edits are compared whole.
    const Edit edit = blocks.size() == 1 ? Edit::setCells(blocks[0].row, blocks[0].column, blocks[0].values)
                                         : Edit::setBlocks(blocks);
    const Edit inverse = overlay.apply(edit, table);
    const Edit expected = blocks.size() == 1
                              ? Edit::setCells(before[0].row, before[0].column, before[0].values)
                              : Edit::setBlocks(before);
    ASSERT_TRUE(inverse == expected) << "round " << round;
    for (const CellBlock& block : blocks) {
      for (size_t i = 0; i < block.values.size(); ++i) {
        for (size_t j = 0; j < block.values[i].size(); ++j) {
          ASSERT_EQ(table.cell(block.row + static_cast<int64_t>(i), block.column + static_cast<int64_t>(j), overlay),
                    block.values[i][j]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tsr
