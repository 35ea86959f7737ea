/*
 * Ties each error context to the fixed string telemetry receives, with one table serving the
 * lookups in both directions.
 */
#pragma once

#include <optional>
#include <string_view>

#include "core/foundation/raw_value_table.h"

namespace tsr {

// Where an error arose; the raw value reaches telemetry as "context".
enum class ErrorContext { open, save, replace, paste, draft, drop, saveAs };

// A new context needs a row here and a larger count; the string can differ from the enumerator, as
// "save_as" does.
inline constexpr RawValueTable<ErrorContext, 7> kErrorContextNames{{
    {ErrorContext::open, "open"},
    {ErrorContext::save, "save"},
    {ErrorContext::replace, "replace"},
    {ErrorContext::paste, "paste"},
    {ErrorContext::draft, "draft"},
    {ErrorContext::drop, "drop"},
    {ErrorContext::saveAs, "save_as"},
}};

constexpr std::string_view rawValue(ErrorContext context) {
  return rawValueIn(kErrorContextNames, context, "open");
}

constexpr std::optional<ErrorContext> errorContextFromRawValue(std::string_view raw) {
  return valueIn(kErrorContextNames, raw);
}

}  // namespace tsr
