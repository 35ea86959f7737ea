// Journal lines: any bytes either fail to decode with JournalDecodeError or
// give a line whose written form decodes to the same edit and layout.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/drafts/journal_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tsr::JournalLine line{tsr::Edit::insertRows(0, 0), std::nullopt};
  try {
    line = tsr::JournalLine::decode(text);
  } catch (const tsr::JournalDecodeError&) {
    return 0;
  }
  std::string written =
      line.layout ? tsr::journalLine(line.edit, *line.layout) : tsr::journalLine(line.edit);
  if (written.empty() || written.back() != '\n') std::abort();
  if (written.find('\n') != written.size() - 1) std::abort();
  if (!(tsr::JournalLine::decode(written) == line)) std::abort();
  return 0;
}
