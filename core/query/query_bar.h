#pragma once

// The query bar's rule: a text runs as a query when a clause starts it, else
// as plain words read against the original document's table. The text is
// tokenized once to decide and to read the words.

#include <string>
#include <vector>

#include "core/foundation/executor.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query_engine.h"
#include "core/query/query_table.h"

namespace tsr::QueryBar {

struct Run {
  // The query text that ran: the text itself, or the words' query (the
  // words when they could not be read).
  std::string query;
  QueryEngine::Outcome outcome;
};

// The engine's run of the text; words that cannot be read answer their
// error without running.
Task<Run> run(std::string text, QueryTable original, std::vector<QueryTab> tabs,
              Executor& executor = ThreadPool::shared());

}  // namespace tsr::QueryBar
