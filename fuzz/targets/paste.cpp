// Pasted text: any bytes give rows of valid UTF-8 cells within the limit, or
// an empty or too-large answer; never a crash.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/csv/paste_text.h"

namespace {

bool validUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || (extra > 0 && i + extra >= s.size())) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int64_t limit : {int64_t{1}, int64_t{7}, int64_t{1000000}}) {
    auto parsed = tsr::PasteText::parse(text, limit);
    if (parsed.kind != tsr::PasteText::Parsed::Kind::rows) {
      if (!parsed.rows.empty()) std::abort();
      continue;
    }
    int64_t cells = 0;
    if (parsed.rows.empty()) std::abort();
    for (const auto& row : parsed.rows) {
      if (row.empty()) std::abort();
      for (const auto& cell : row) {
        if (!validUTF8(cell)) std::abort();
        ++cells;
      }
    }
    if (cells > limit) std::abort();
  }
  return 0;
}
