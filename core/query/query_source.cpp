/*
 * Resolves a query's from part in two steps: sourceTab settles on a tab number, then source
 * fetches the table that goes with it. Zero stands for the original document in both, and is
 * tested before any tab is looked at. Both walk the tabs in list order, so a number shared by
 * several tabs yields the first one's table.
 */
#include "core/query/query_source.h"

#include "core/query/column_lookup.h"
#include "core/query/query_text.h"

namespace tsr::QueryEngine {

std::optional<int64_t> sourceTab(const std::optional<QuerySource>& source, std::string_view originalName,
                                 const TabNames& tabs) {
  if (!source) return 0;
  if (const auto* number = std::get_if<QuerySource::Number>(&source->value)) {
    if (number->value == 0) return 0;
    for (const auto& [tab, name] : tabs) {
      if (tab == number->value) return tab;
    }
    return std::nullopt;
  }
  auto numberForm = [](int64_t number) { return "tab-" + std::to_string(number); };
  // Lowercased in NFC, so equal forms are equal bytes.
  const std::string wanted = queryLowercased(std::get<QuerySource::Name>(source->value).text);
  if (wanted == "tab-0") return 0;
  if (!originalName.empty() && queryLowercased(originalName) == wanted) return 0;
  for (const auto& [tab, name] : tabs) {
    const std::string form = numberForm(tab);
    // With tab 1 named "tab-2" and tab 2 unnamed, the text tab-2 gives 1: list order decides, and
    // a display name weighs as much as a number form.
    if ((name ? queryLowercased(*name) : form) == wanted || form == wanted) return tab;
  }
  return std::nullopt;
}

std::variant<QueryTable, QueryError> source(const std::optional<ParsedSource>& of, const QueryTable& original,
                                            const std::vector<QueryTab>& tabs) {
  TabNames names;
  names.reserve(tabs.size());
  for (const QueryTab& tab : tabs) names.emplace_back(tab.number, tab.name);
  const std::optional<int64_t> chosen =
      sourceTab(of ? std::optional<QuerySource>(of->source) : std::nullopt, original.name, names);
  if (chosen == 0) return original;
  if (chosen) {
    for (const QueryTab& tab : tabs) {
      if (tab.number == *chosen) return tab.table;
    }
  }
  // sourceTab gives 0 when there is no source, so reaching this line means of holds a value and
  // may be dereferenced.
  return unknownTab(of->written, of->range, original.name, names);
}

}  // namespace tsr::QueryEngine
