#include "tests/support/overlay_fixtures.h"

#include <vector>

#include "core/csv/csv_file.h"
#include "core/foundation/task.h"

namespace tsr::testing {

CSVTable tableOf(std::string_view text, int64_t titles, bool hasHeader) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const auto file = CSVFile::open(std::move(bytes));
  return blockOn(file->index()).withLayout(titles, hasHeader);
}

std::string gridText(int64_t rows, int64_t columns) {
  std::string text;
  for (int64_t r = -1; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      if (c > 0) text += ',';
      text += r < 0 ? "h" + std::to_string(c) : "r" + std::to_string(r) + "c" + std::to_string(c);
    }
    text += '\n';
  }
  return text;
}

}  // namespace tsr::testing
