#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// Standard Base64 with padding and no line breaks, as JSON records carry bytes.
std::string base64Encode(std::span<const uint8_t> bytes);
// The bytes of a padded Base64 text; nothing for any other text.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace tsr
