#include "core/query/query_source.h"

#include <string>
#include <utility>

#include "core/query/column_lookup.h"
#include "core/query/query_text.h"

namespace tsr::QueryEngine {

std::variant<QueryTable, QueryError> source(const std::optional<ParsedSource>& of, const QueryTable& original,
                                            const std::vector<QueryTab>& tabs) {
  if (!of) return original;
  auto numberForm = [](int64_t number) { return "tab-" + std::to_string(number); };
  if (const auto* number = std::get_if<QuerySource::Number>(&of->source.value)) {
    if (number->value == 0) return original;
    for (const QueryTab& tab : tabs) {
      if (tab.number == number->value) return tab.table;
    }
  } else {
    // Lowercased in NFC, so equal forms are equal bytes.
    const std::string wanted = queryLowercased(std::get<QuerySource::Name>(of->source.value).text);
    if (wanted == "tab-0") return original;
    if (!original.name.empty() && queryLowercased(original.name) == wanted) return original;
    for (const QueryTab& tab : tabs) {
      const std::string display = tab.name ? queryLowercased(*tab.name) : numberForm(tab.number);
      if (display == wanted || numberForm(tab.number) == wanted) return tab.table;
    }
  }
  std::vector<std::pair<int64_t, std::optional<std::string>>> open;
  open.reserve(tabs.size());
  for (const QueryTab& tab : tabs) open.emplace_back(tab.number, tab.name);
  return unknownTab(of->written, of->range, original.name, open);
}

}  // namespace tsr::QueryEngine
