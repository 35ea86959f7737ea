#pragma once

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

}  // namespace tsr
