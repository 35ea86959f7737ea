/*
 * Indexes byte strings as CSV tables, encodes UTF-8 as UTF-16 by hand, joins writer output into
 * one string and replays edits into an overlay.
 */
#include "tests/support/writer_fixtures.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/csv/csv_file.h"
#include "core/foundation/task.h"
#include "core/platform/byte_buffer.h"

namespace tsr::testing {

CSVTable tableOfBytes(std::string_view bytes) {
  const auto file = CSVFile::open(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return blockOn(file->index());
}

CSVTable tableOfBytes(std::string_view bytes, int64_t titles, bool hasHeader) {
  return tableOfBytes(bytes).withLayout(titles, hasHeader);
}

std::string utf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  auto unit = [&](uint32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  // The input must be well-formed UTF-8: the lead byte alone sets the length, and the bytes after
  // it are read without a check. No byte order mark is added.
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = p[i];
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    if (length > 1) c &= 0x3F >> (length - 1);
    for (int k = 1; k < length; ++k) c = c << 6 | (p[i + static_cast<size_t>(k)] & 0x3F);
    i += static_cast<size_t>(length);
    if (c < 0x10000) {
      unit(c);
    } else {
      // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D and DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string contentOf(const CSVWriter::Output& output) {
  const auto bytes = output.flattened();
  if (bytes->empty()) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data()), static_cast<size_t>(bytes->size()));
}

Overlay overlayOf(const CSVTable& table, std::initializer_list<Edit> edits) {
  Overlay overlay;
  // Each edit is applied to the overlay left by the ones before it, so the order of the list
  // matters.
  for (const Edit& edit : edits) overlay.apply(edit, table);
  return overlay;
}

}  // namespace tsr::testing
