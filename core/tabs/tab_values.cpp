/*
 * Turns the tabs model's enumerations into text and back through constant tables, one row for each
 * enumerator. rawValueIn reads a table from value to text and valueIn from text to value, so both
 * directions of a raw value share one table and can't drift apart. The title tables are read from
 * value to text only.
 */
#include "core/tabs/tab_values.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

// The second template argument is the number of rows, so a new enumerator needs its row here and a
// higher number, besides its place in the header's array.
constexpr RawValueTable<TabRunTarget, 2> kRunTargets{
    {{TabRunTarget::newTab, "new_tab"}, {TabRunTarget::thisTab, "this_tab"}}};
constexpr RawValueTable<QueryBarVia, 2> kBarVias{{{QueryBarVia::key, "key"}, {QueryBarVia::click, "click"}}};
constexpr RawValueTable<TabReplaceChoice, 3> kReplaceChoices{{{TabReplaceChoice::newTab, "new_tab"},
                                                              {TabReplaceChoice::replace, "replace"},
                                                              {TabReplaceChoice::cancel, "cancel"}}};
// Titles stand apart from the raw values, so the wording on show can change while the stable text
// stays as it is.
constexpr RawValueTable<TabReplaceChoice, 3> kReplaceTitles{{{TabReplaceChoice::newTab, "New tab"},
                                                             {TabReplaceChoice::replace, "Replace"},
                                                             {TabReplaceChoice::cancel, "Cancel"}}};
constexpr RawValueTable<TabCloseChoice, 3> kCloseChoices{{{TabCloseChoice::saveAs, "save_as"},
                                                          {TabCloseChoice::close, "close"},
                                                          {TabCloseChoice::cancel, "cancel"}}};
constexpr RawValueTable<TabCloseChoice, 3> kCloseTitles{{{TabCloseChoice::saveAs, "Save As\u2026"},
                                                         {TabCloseChoice::close, "Close"},
                                                         {TabCloseChoice::cancel, "Cancel"}}};

}  // namespace

std::string_view rawValue(TabRunTarget target) { return rawValueIn(kRunTargets, target); }
std::optional<TabRunTarget> tabRunTargetFromRawValue(std::string_view raw) { return valueIn(kRunTargets, raw); }

std::string_view rawValue(QueryBarVia via) { return rawValueIn(kBarVias, via); }
std::optional<QueryBarVia> queryBarViaFromRawValue(std::string_view raw) { return valueIn(kBarVias, raw); }

std::string_view rawValue(TabReplaceChoice choice) { return rawValueIn(kReplaceChoices, choice); }
std::optional<TabReplaceChoice> tabReplaceChoiceFromRawValue(std::string_view raw) {
  return valueIn(kReplaceChoices, raw);
}
std::string_view title(TabReplaceChoice choice) { return rawValueIn(kReplaceTitles, choice); }

std::string_view rawValue(TabCloseChoice choice) { return rawValueIn(kCloseChoices, choice); }
std::optional<TabCloseChoice> tabCloseChoiceFromRawValue(std::string_view raw) {
  return valueIn(kCloseChoices, raw);
}
std::string_view title(TabCloseChoice choice) { return rawValueIn(kCloseTitles, choice); }

}  // namespace tsr
