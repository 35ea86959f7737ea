#pragma once

// The user's choices of a column's type and alignment, with their menu
// titles and hints, and the badge of a column header.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/csv/column_type.h"
#include "core/view/column_alignment.h"

namespace tsr {

enum class ColumnTypeSetting { automatic, number, text, date, boolean };

inline constexpr std::array<ColumnTypeSetting, 5> kAllColumnTypeSettings = {
    ColumnTypeSetting::automatic, ColumnTypeSetting::number, ColumnTypeSetting::text,
    ColumnTypeSetting::date, ColumnTypeSetting::boolean};

// "automatic", "number", "text", "date", "boolean".
std::string_view rawValue(ColumnTypeSetting setting);
std::optional<ColumnTypeSetting> columnTypeSettingFromRawValue(std::string_view raw);
std::string_view title(ColumnTypeSetting setting);
// "treat <name> as <type>"; none for automatic.
std::optional<std::string> hint(ColumnTypeSetting setting, std::string_view columnName);

// Where a type or alignment setting came from.
enum class ColumnSettingVia { menu };

// "menu".
std::string_view rawValue(ColumnSettingVia via);
std::optional<ColumnSettingVia> columnSettingViaFromRawValue(std::string_view raw);

enum class ColumnAlignSetting { automatic, left, right };

inline constexpr std::array<ColumnAlignSetting, 3> kAllColumnAlignSettings = {
    ColumnAlignSetting::automatic, ColumnAlignSetting::left, ColumnAlignSetting::right};

// "automatic", "left", "right".
std::string_view rawValue(ColumnAlignSetting setting);
std::optional<ColumnAlignSetting> columnAlignSettingFromRawValue(std::string_view raw);
std::string_view title(ColumnAlignSetting setting);

struct TypeBadge {
  // "abc", "123", "date", "y/n", and the empty text for an empty column.
  static std::string_view text(ColumnType type);
  // "123" for trailing, "abc" for leading.
  static std::string_view text(ColumnAlignment alignment);
};

}  // namespace tsr
