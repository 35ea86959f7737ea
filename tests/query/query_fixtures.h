#pragma once

// Query tables made from cells for the engine's tests: a header row of
// names and data rows, every column shown, with column data computed the
// way the engine does before it filters or sorts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "core/foundation/task.h"
#include "core/query/column_lookup.h"
#include "core/query/parsed_query.h"
#include "core/query/query_parser.h"
#include "core/query/query_table.h"
#include "core/query/query_where.h"
#include "core/view/view_engine.h"
#include "tests/support/view_fixtures.h"

namespace tsr::testing {

inline QueryTable queryTableOf(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows,
                               Overlay overlay = Overlay(), bool windows1252 = false) {
  std::vector<std::vector<std::string>> all = rows;
  all.insert(all.begin(), names);
  QueryTable t;
  t.snapshot.table = tableOfRows(all, windows1252);
  t.snapshot.overlay = std::move(overlay);
  t.snapshot.rowCount = t.snapshot.overlay.rowCount(t.snapshot.table);
  t.snapshot.localeOrder = DateOrder::monthDay;
  t.snapshot.locale = icu::Locale("en_US");
  const int64_t columns = t.snapshot.overlay.columnLimit(t.snapshot.table);
  std::vector<std::string> shownNames;
  for (int64_t c = 0; c < columns; ++c) {
    t.columns.push_back(c);
    t.shown.push_back(c);
    shownNames.push_back(c < static_cast<int64_t>(names.size()) ? names[static_cast<size_t>(c)] : "");
    t.columnTypes.push_back(ColumnType::text);
    t.typeSettings.push_back(ColumnTypeSetting::automatic);
    t.alignSettings.push_back(ColumnAlignSetting::automatic);
    t.dateOrders.push_back(std::nullopt);
  }
  t.columnNames = CopyOnWrite<std::vector<std::string>>(std::move(shownNames));
  return t;
}

// The column data of a snapshot column, as the engine computes it.
inline void computeData(QuerySnapshot& snapshot, int64_t column, std::optional<ColumnType> chosen = std::nullopt) {
  snapshot.data[column] = std::make_shared<const ColumnData>(blockOn(ViewEngine::columnData(
      snapshot.table, snapshot.overlay, column, std::nullopt, chosen, snapshot.localeOrder)));
}

inline ParsedQuery parsedQuery(const std::string& text) {
  auto outcome = QueryParser::parse(text);
  if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
    std::string message = "does not parse: " + text;
    if (const auto* invalid = std::get_if<ParseFailure::Invalid>(&failure->reason)) {
      message += " (" + invalid->error.message() + ")";
    }
    throw std::runtime_error(message);
  }
  return std::get<ParsedQuery>(std::move(outcome));
}

// The engine's name record: every written name resolved against the table.
inline QueryEngine::NamePositions namePositions(const ParsedQuery& query, const QueryTable& table) {
  QueryEngine::NamePositions positions;
  for (const WrittenName& name : query.writtenNames()) {
    const ColumnLookup found = QueryEngine::columnIndex(name.text, *table.columnNames);
    if (!found.isFound()) throw std::runtime_error("no column " + name.text);
    positions[name.range.lowerBound] = found.index;
  }
  return positions;
}

// What the engine passes test(for:column:): a name's snapshot column.
inline QueryEngine::ColumnOf columnOf(const QueryEngine::NamePositions& positions, const QueryTable& table) {
  return [&positions, &table](const WrittenName& name) {
    return table.columns[static_cast<size_t>(positions.at(name.range.lowerBound))];
  };
}

}  // namespace tsr::testing
