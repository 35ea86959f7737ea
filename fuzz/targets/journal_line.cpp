// A journal line: decoding any text never crashes (a bad line is a
// JournalDecodeError), and a line that decodes is written back as a line
// that decodes to an equal edit and writes the same text again.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/drafts/journal_line.h"
#include "fuzz/require.h"

namespace {

std::string written(const tsr::JournalLine& line) {
  return line.layout ? tsr::journalLine(line.edit, *line.layout) : tsr::journalLine(line.edit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tsr::JournalLine> decoded;
  try {
    decoded = tsr::JournalLine::decode(text);
  } catch (const tsr::JournalDecodeError&) {
    return 0;
  }
  const tsr::JournalLine& line = *decoded;
  const std::string again = written(line);
  FUZZ_REQUIRE(!again.empty() && again.back() == '\n');
  FUZZ_REQUIRE(again.find('\n') == again.size() - 1);
  std::optional<tsr::JournalLine> reread;
  try {
    reread = tsr::JournalLine::decode(again);
  } catch (const tsr::JournalDecodeError&) {
    FUZZ_REQUIRE(!"a written line decodes");
  }
  FUZZ_REQUIRE(*reread == line);
  FUZZ_REQUIRE(written(*reread) == again);
  return 0;
}
