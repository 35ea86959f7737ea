#include "core/query/query_engine.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/foundation/run_cancellable.h"
#include "core/query/column_lookup.h"
#include "core/query/parsed_query.h"
#include "core/query/query_filter.h"
#include "core/query/query_parser.h"
#include "core/query/query_sort.h"
#include "core/query/query_source.h"
#include "core/query/query_where.h"
#include "core/query/query_text.h"
#include "core/query/query_wire.h"
#include "core/query/quick_parser.h"
#include "core/view/text_collation.h"
#include "core/view/view_engine.h"

namespace tsr::QueryEngine {

namespace {

// A scan, filter or sort that saw the cancellation ended early over rows or
// keys it had not finished: its answer must never reach a tab.
QueryError cancelled() { return QueryError("The query was cancelled.", {0, 0}); }

bool isCancelled() { return currentCancel().isCancelled(); }

}  // namespace

Task<Outcome> run(std::string text, QueryTable original, std::vector<QueryTab> tabs, Executor& executor) {
  const Task<Outcome> worker = runCancellable(
      [text = std::move(text), original = std::move(original), tabs = std::move(tabs), &executor]() mutable {
        return evaluate(std::move(text), std::move(original), std::move(tabs), executor);
      },
      executor);
  co_return co_await worker;
}

Task<Outcome> evaluate(std::string text, QueryTable original, std::vector<QueryTab> tabs, Executor& executor) {
  co_await resumeOn(executor);

  QueryParser::Outcome outcome = QueryParser::parse(text);
  if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
    if (auto* invalid = std::get_if<ParseFailure::Invalid>(&failure->reason)) co_return std::move(invalid->error);
    co_return QueryError("TsR cannot read that yet. Try: " + QuickParser::example(original),
                         std::get<ParseFailure::NotYet>(failure->reason).range);
  }
  const ParsedQuery& query = std::get<ParsedQuery>(outcome);

  auto found = source(query.from, original, tabs);
  if (auto* error = std::get_if<QueryError>(&found)) co_return std::move(*error);
  const QueryTable& table = std::get<QueryTable>(found);
  // Row lists hold 32-bit row numbers: a larger source is refused before
  // any of its rows is listed.
  if (table.snapshot.rowCount >= QuerySnapshot::kRowLimit) {
    co_return QueryError("This table has too many rows for a query.", {0, queryLength(text)});
  }

  // Every name once, in text order, against a list prepared for many
  // lookups; a query that names no column (select *) prepares none.
  NamePositions positions;
  if (const std::vector<WrittenName> written = query.writtenNames(); !written.empty()) {
    const ColumnNames names(*table.columnNames);
    for (const WrittenName& name : written) {
      const ColumnLookup lookup = names.lookup(name.text);
      if (!lookup.isFound()) co_return QueryError(lookup.message, name.range);
      positions[name.range.lowerBound] = lookup.index;
    }
  }
  const auto indexOf = [&](const WrittenName& name) { return positions.at(name.range.lowerBound); };
  const auto columnOf = [&](const WrittenName& name) {
    return table.columns[static_cast<size_t>(indexOf(name))];
  };

  std::vector<SortKey> keys;
  for (const ParsedKey& key : query.sortBy) keys.push_back(SortKey{columnOf(key.name), key.ascending});
  std::optional<Test> filterTest;
  std::vector<int64_t> needed;
  if (query.condition) {
    filterTest = test(*query.condition, columnOf);
    needed = filterTest->columns();
  }
  for (const SortKey& key : keys) needed.push_back(key.column);

  QuerySnapshot snapshot = table.snapshot;
  for (const int64_t column : needed) {
    if (snapshot.data.count(column)) continue;
    const auto override = snapshot.overrides.find(column);
    const auto chosen = snapshot.chosen.find(column);
    const Task<ColumnData> scan = ViewEngine::columnData(
        snapshot.table, snapshot.overlay, column,
        override == snapshot.overrides.end() ? std::nullopt : std::optional<DateOrder>(override->second),
        chosen == snapshot.chosen.end() ? std::nullopt : std::optional<ColumnType>(chosen->second),
        snapshot.localeOrder, executor);
    // Moved, not copied: the keys of a large column are many megabytes.
    ColumnData data = co_await takeResult(scan);
    if (isCancelled()) co_return cancelled();
    snapshot.data[column] = ColumnData::shared(std::move(data));
  }
  if (query.condition) {
    if (auto mismatch = typeMismatch(*query.condition, table, snapshot.data, positions)) {
      co_return std::move(*mismatch);
    }
  }

  // Only filters and sorts compare text: the locale's tables cost more than
  // a plain run over a wide table does.
  std::optional<TextCollation> collation;
  if (filterTest || !keys.empty()) collation.emplace(snapshot.locale);
  RowList rows = table.rows;
  if (filterTest) {
    const Task<RowList> filtering = filter(*filterTest, rows, snapshot, *collation, executor);
    rows = co_await filtering;
    if (isCancelled()) co_return cancelled();
  }
  // A sort that a limit cuts keeps only the rows it returns, where it can.
  std::optional<RowList> first;
  if (!keys.empty() && query.limit) {
    const Task<std::optional<RowList>> cutting = topRows(rows, keys, *query.limit, snapshot, *collation, executor);
    first = co_await cutting;
    if (isCancelled()) co_return cancelled();
  }
  if (first) {
    rows = std::move(*first);
  } else if (!keys.empty()) {
    const Task<RowList> sorting = sortRows(rows, keys, snapshot, *collation, executor);
    rows = co_await sorting;
    if (isCancelled()) co_return cancelled();
  }
  if (query.limit) rows = limit(std::move(rows), *query.limit, snapshot.rowCount);

  std::optional<std::vector<int64_t>> selected;
  if (query.select) {
    selected.emplace();
    for (const WrittenName& name : *query.select) selected->push_back(indexOf(name));
  }
  QueryResult result;
  result.table = project(table, std::move(snapshot), std::move(rows), selected);
  result.operations = QueryWire::operations(
      query, [&](const WrittenName& name) { return (*table.columnNames)[static_cast<size_t>(indexOf(name))]; });
  co_return std::move(result);
}

}  // namespace tsr::QueryEngine
