// A draft's base.json: any text decodes to a record or to nothing, never a
// crash; a record that decodes is encoded as text that decodes to an equal
// record and encodes the same again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/drafts/draft_info.h"
#include "fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = tsr::DraftInfo::decode(text);
  if (!info) return 0;
  const std::string encoded = info->encode();
  auto again = tsr::DraftInfo::decode(encoded);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *info);
  FUZZ_REQUIRE(again->encode() == encoded);
  return 0;
}
