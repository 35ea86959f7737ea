#include "core/app/text_fit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/foundation/character_counter.h"

namespace tsr {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::string TextFit::truncate(std::string_view text, double width, const Measure& measure) {
  if (measure(text) <= width) return std::string(text);
  if (measure(kEllipsis) > width) return {};
  // Boundaries once, then each candidate is a prefix up to one of them. In
  // ASCII without CR every byte is a character, and no list is needed.
  const bool bytewise = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\r';
  });
  const std::vector<uint32_t> ends = bytewise ? std::vector<uint32_t>() : characterEnds(text);
  const auto characters = static_cast<int64_t>(bytewise ? text.size() : ends.size());
  // One buffer serves every candidate.
  std::string candidate;
  candidate.reserve(text.size() + kEllipsis.size());
  const auto prefix = [&](int64_t count) -> const std::string& {
    const size_t bytes = count == 0 ? 0
                         : bytewise ? static_cast<size_t>(count)
                                    : ends[static_cast<size_t>(count - 1)];
    candidate.assign(text.data(), bytes);
    candidate += kEllipsis;
    return candidate;
  };
  int64_t low = 0;
  int64_t high = characters - 1;
  while (low < high) {
    const int64_t mid = (low + high + 1) / 2;
    if (measure(prefix(mid)) <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  prefix(low);
  return candidate;
}

}  // namespace tsr
