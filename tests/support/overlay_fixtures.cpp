/*
 * Turns CSV text into indexed tables and drives an Overlay with random edits. gridText writes each
 * cell's own coordinates into it, so a cell that ends up in the wrong place can be told by its
 * value. randomEdit takes its choices from the caller's generator, so the caller's seed governs
 * the sequence.
 */
#include "tests/support/overlay_fixtures.h"

#include <vector>

#include "core/csv/csv_file.h"
#include "core/foundation/app_error.h"
#include "core/foundation/task.h"

namespace tsr::testing {

CSVTable tableOf(std::string_view text, int64_t titles, bool hasHeader) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const auto file = CSVFile::open(std::move(bytes));
  return blockOn(file->index()).withLayout(titles, hasHeader);
}

std::string gridText(int64_t rows, int64_t columns) {
  std::string text;
  // Row -1 is the header: gridText(2, 2) gives the lines h0,h1 and r0c0,r0c1 and r1c0,r1c1.
  for (int64_t r = -1; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      if (c > 0) text += ',';
      text += r < 0 ? "h" + std::to_string(c) : "r" + std::to_string(r) + "c" + std::to_string(c);
    }
    text += '\n';
  }
  return text;
}

std::optional<Edit> randomEdit(Overlay& overlay, const CSVTable& table, std::mt19937& random) {
  const int64_t rows = overlay.rowCount(table);
  const int64_t columns = overlay.columnLimit(table);
  // Gives 0 to n - 1, and 0 when n is 0, so an overlay without rows is still asked for row 0.
  auto pick = [&](int64_t n) { return n > 0 ? static_cast<int64_t>(random() % n) : 0; };
  // The third value holds two-byte UTF-8 characters; the last two need quoting when written as
  // CSV.
  const std::string values[] = {"", "x", "\xC3\xA9t\xC3\xA9", "1,5", "\"q\""};
  try {
    switch (random() % 7) {
      case 0:
      case 1:
        return overlay.apply(Edit::operation(Operation::setCell(pick(rows), pick(columns), values[random() % 5])),
                             table);
      // rows + 1 lets the position fall just past the last row, and 1 + pick(3) inserts one to
      // three rows.
      case 2: return overlay.apply(Edit::insertRows(pick(rows + 1), 1 + pick(3)), table);
      case 3: return overlay.apply(Edit::deleteRows({pick(rows)}), table);
      case 4: return overlay.apply(Edit::moveRows(pick(rows), 1, pick(rows + 1), false), table);
      case 5: return overlay.apply(Edit::insertColumns(pick(columns + 1), 1), table);
      default: return overlay.apply(Edit::deleteColumns({pick(columns)}), table);
    }
  } catch (const AppError&) {
    // A refused edit (a move onto itself, the last row) changes nothing.
    return std::nullopt;
  }
}

}  // namespace tsr::testing
