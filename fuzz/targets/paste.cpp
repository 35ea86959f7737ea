// Pasted text: any bytes give rows of valid UTF-8 cells within the limit, or
// an empty or too-large answer; never a crash. The limit only refuses: every
// limit at or above the cell count gives the same rows, every one below it
// "too large".

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/csv/paste_text.h"
#include "core/foundation/utf8.h"
#include "fuzz/require.h"

namespace {

using tsr::PasteText::Parsed;

int64_t checkedCells(const Parsed& parsed) {
  int64_t cells = 0;
  FUZZ_REQUIRE(!parsed.rows.empty());
  for (const auto& row : parsed.rows) {
    FUZZ_REQUIRE(!row.empty());
    for (const auto& cell : row) {
      FUZZ_REQUIRE(tsr::isValidUTF8(cell));
      ++cells;
    }
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int64_t limit : {int64_t{1}, int64_t{7}, int64_t{1000000}}) {
    auto parsed = tsr::PasteText::parse(text, limit);
    if (parsed.kind != Parsed::Kind::rows) {
      FUZZ_REQUIRE(parsed.rows.empty());
      continue;
    }
    FUZZ_REQUIRE(checkedCells(parsed) <= limit);
  }

  const Parsed whole = tsr::PasteText::parse(text, std::numeric_limits<int64_t>::max());
  if (whole.kind != Parsed::Kind::rows) {
    FUZZ_REQUIRE(whole.kind == Parsed::Kind::empty);
    FUZZ_REQUIRE(tsr::PasteText::parse(text, 1).kind == Parsed::Kind::empty);
    return 0;
  }
  const int64_t cells = checkedCells(whole);
  for (int64_t limit : {cells, cells + 1, std::max<int64_t>(cells, 7), int64_t{1000000}}) {
    FUZZ_REQUIRE(tsr::PasteText::parse(text, limit) == whole);
  }
  for (int64_t limit : {cells - 1, cells / 2, int64_t{1}}) {
    if (limit < 1 || limit >= cells) continue;
    FUZZ_REQUIRE(tsr::PasteText::parse(text, limit).kind == Parsed::Kind::tooLarge);
  }
  return 0;
}
