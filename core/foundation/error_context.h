#pragma once

#include <optional>
#include <string_view>

namespace tsr {

// Where an error arose; the raw value reaches telemetry as "context".
enum class ErrorContext { open, save, replace, paste, draft, drop, saveAs };

constexpr std::string_view rawValue(ErrorContext context) {
  switch (context) {
    case ErrorContext::open: return "open";
    case ErrorContext::save: return "save";
    case ErrorContext::replace: return "replace";
    case ErrorContext::paste: return "paste";
    case ErrorContext::draft: return "draft";
    case ErrorContext::drop: return "drop";
    case ErrorContext::saveAs: return "save_as";
  }
  return "open";
}

constexpr std::optional<ErrorContext> errorContextFromRawValue(std::string_view raw) {
  for (ErrorContext c : {ErrorContext::open, ErrorContext::save, ErrorContext::replace,
                         ErrorContext::paste, ErrorContext::draft, ErrorContext::drop,
                         ErrorContext::saveAs}) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

}  // namespace tsr
