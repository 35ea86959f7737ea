// base.json: any bytes either do not decode or give a record whose encoded
// form decodes to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/drafts/draft_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = tsr::DraftInfo::decode(text);
  if (!info) return 0;
  auto again = tsr::DraftInfo::decode(info->encode());
  if (!again || !(*again == *info)) std::abort();
  return 0;
}
