/*
 * Gives the type and alignment settings their raw values, titles and hints, and picks the badge of
 * a column header. Settings are what the user chose and may be automatic; badges start from a
 * ColumnType or a ColumnAlignment instead, which have no such case. The lookups read constant
 * tables and share no changing state.
 */
#include "core/view/column_settings.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<ColumnTypeSetting, 5> kTypeSettings{{
    {ColumnTypeSetting::automatic, "automatic"},
    {ColumnTypeSetting::number, "number"},
    {ColumnTypeSetting::text, "text"},
    {ColumnTypeSetting::date, "date"},
    {ColumnTypeSetting::boolean, "boolean"},
}};
// A setting added to kAllColumnTypeSettings but not to the table above, or the other way round,
// fails to compile here.
static_assert(casesOf(kTypeSettings) == kAllColumnTypeSettings);

// Titles can differ from raw values in more than capitals: boolean is stored as "boolean" but
// shown as "Yes/no".
constexpr RawValueTable<ColumnTypeSetting, 5> kTypeTitles{{
    {ColumnTypeSetting::automatic, "Automatic"},
    {ColumnTypeSetting::number, "Number"},
    {ColumnTypeSetting::text, "Text"},
    {ColumnTypeSetting::date, "Date"},
    {ColumnTypeSetting::boolean, "Yes/no"},
}};

// The words of the hint: "yes/no" for boolean, else the raw value.
constexpr RawValueTable<ColumnTypeSetting, 4> kHintWords{{
    {ColumnTypeSetting::number, "number"},
    {ColumnTypeSetting::text, "text"},
    {ColumnTypeSetting::date, "date"},
    {ColumnTypeSetting::boolean, "yes/no"},
}};

// A table even for a single case, so that this type is written and looked up like the others.
constexpr RawValueTable<ColumnSettingVia, 1> kVias{{{ColumnSettingVia::menu, "menu"}}};

constexpr RawValueTable<ColumnAlignSetting, 3> kAligns{{
    {ColumnAlignSetting::automatic, "automatic"},
    {ColumnAlignSetting::left, "left"},
    {ColumnAlignSetting::right, "right"},
}};
// Holds the raw values and the list of alignment settings to the same cases.
static_assert(casesOf(kAligns) == kAllColumnAlignSettings);

constexpr RawValueTable<ColumnAlignSetting, 3> kAlignTitles{{
    {ColumnAlignSetting::automatic, "Automatic"},
    {ColumnAlignSetting::left, "Left"},
    {ColumnAlignSetting::right, "Right"},
}};

// Keyed by ColumnType rather than the setting, hence an entry for empty and none for automatic.
constexpr RawValueTable<ColumnType, 5> kBadges{{
    {ColumnType::text, "abc"},
    {ColumnType::number, "123"},
    {ColumnType::date, "date"},
    {ColumnType::boolean, "y/n"},
    {ColumnType::empty, ""},
}};

}  // namespace

std::string_view rawValue(ColumnTypeSetting setting) { return rawValueIn(kTypeSettings, setting); }
std::optional<ColumnTypeSetting> columnTypeSettingFromRawValue(std::string_view raw) {
  return valueIn(kTypeSettings, raw);
}
std::string_view title(ColumnTypeSetting setting) { return rawValueIn(kTypeTitles, setting); }

// The name goes in unquoted: a column named paid set to boolean gives "treat paid as yes/no".
std::optional<std::string> hint(ColumnTypeSetting setting, std::string_view columnName) {
  // Must come before the lookup, because kHintWords has no entry for automatic.
  if (setting == ColumnTypeSetting::automatic) return std::nullopt;
  return "treat " + std::string(columnName) + " as " + std::string(rawValueIn(kHintWords, setting));
}

std::string_view rawValue(ColumnSettingVia via) { return rawValueIn(kVias, via); }
std::optional<ColumnSettingVia> columnSettingViaFromRawValue(std::string_view raw) {
  return valueIn(kVias, raw);
}

std::string_view rawValue(ColumnAlignSetting setting) { return rawValueIn(kAligns, setting); }
std::optional<ColumnAlignSetting> columnAlignSettingFromRawValue(std::string_view raw) {
  return valueIn(kAligns, raw);
}
std::string_view title(ColumnAlignSetting setting) { return rawValueIn(kAlignTitles, setting); }

std::string_view TypeBadge::text(ColumnType type) { return rawValueIn(kBadges, type); }

// Knows only the alignment, so a date column aligned leading would get "abc" here, whereas the
// overload by type gives "date".
std::string_view TypeBadge::text(ColumnAlignment alignment) {
  return alignment == ColumnAlignment::trailing ? "123" : "abc";
}

}  // namespace tsr
