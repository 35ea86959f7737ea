#pragma once

// The small values of the header-row choice: where a choice came from and
// why a row cannot become the header row.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tsr {

enum class HeaderRowVia { contextMenu };

inline constexpr std::array<HeaderRowVia, 1> kAllHeaderRowVias = {HeaderRowVia::contextMenu};

// "context_menu".
std::string_view rawValue(HeaderRowVia via);
std::optional<HeaderRowVia> headerRowViaFromRawValue(std::string_view raw);

// Why a view row cannot become the header row: the refusal's reason and,
// when it has one of its own, its message (else the reason's standard text).
struct HeaderRowRefusal {
  std::string reason;
  std::optional<std::string> message;

  bool operator==(const HeaderRowRefusal&) const = default;
};

}  // namespace tsr
