#pragma once

// The query engine's entry: a query text over the table of the original
// document and the tables of the open result tabs gives a result table with
// the texts of the steps it applied, or a message pointing into the text.
// Everything it reads is in the tables it is given; it touches no document.

#include <string>
#include <variant>
#include <vector>

#include "core/foundation/executor.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query.h"
#include "core/query/query_table.h"

namespace tsr::QueryEngine {

using Outcome = std::variant<QueryResult, QueryError>;

// evaluate in a task of its own that cancelling the caller cancels.
Task<Outcome> run(std::string text, QueryTable original, std::vector<QueryTab> tabs,
                  Executor& executor = ThreadPool::shared());

// The worker, off the caller's thread on `executor` from its first step.
// Never throws. A source of QuerySnapshot::kRowLimit rows or more fails over
// the whole text; a run cancelled while it scans, filters or sorts answers
// "The query was cancelled." over 0..<0, never rows it half judged.
Task<Outcome> evaluate(std::string text, QueryTable original, std::vector<QueryTab> tabs,
                       Executor& executor = ThreadPool::shared());

}  // namespace tsr::QueryEngine
