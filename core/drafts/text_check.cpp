#include "core/drafts/text_check.h"

#include <cstdint>

#include "core/csv/dialect.h"

namespace tsr {

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  for (int64_t i = skipASCII(bytes, 0, count); i < count; i = skipASCII(bytes, i, count)) {
    const int length = wellFormedUTF8Length(bytes, i, count);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tsr
