// Pasted text: any bytes give rows of valid UTF-8 cells within the limit, or
// an empty or too-large answer; never a crash.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/csv/paste_text.h"
#include "core/foundation/utf8.h"
#include "fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int64_t limit : {int64_t{1}, int64_t{7}, int64_t{1000000}}) {
    auto parsed = tsr::PasteText::parse(text, limit);
    if (parsed.kind != tsr::PasteText::Parsed::Kind::rows) {
      FUZZ_REQUIRE(parsed.rows.empty());
      continue;
    }
    int64_t cells = 0;
    FUZZ_REQUIRE(!parsed.rows.empty());
    for (const auto& row : parsed.rows) {
      FUZZ_REQUIRE(!row.empty());
      for (const auto& cell : row) {
        FUZZ_REQUIRE(tsr::isValidUTF8(cell));
        ++cells;
      }
    }
    FUZZ_REQUIRE(cells <= limit);
  }
  return 0;
}
