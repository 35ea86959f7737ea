// A column's distinct values for the filter editor.

#include <cstdint>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/run_cancellable.h"
#include "core/view/distinct_values.h"

namespace tsr {

Task<std::vector<DistinctValue>> DocumentModel::distinctValues(int64_t column, int64_t limit) {
  assertOnMain();
  if (column < 0 || column >= columnCount()) co_return std::vector<DistinctValue>();
  Executor& compute = services_.runtime.compute();
  // Copies taken now: later edits and the document's end leave the count alone.
  Task<std::vector<DistinctValue>> counting = runCancellable(
      [table = table_, overlay = overlay_, column, limit, &compute] {
        return ViewEngine::distinctValues(table, overlay, column, limit, compute);
      },
      compute);
  co_return co_await counting;
}

}  // namespace tsr
