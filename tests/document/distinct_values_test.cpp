/*
 * Counts how many rows hold each value of a column and checks the order, the limit and the life of
 * that background count. A call takes the table and its edits as they are at that moment, so later
 * changes do not reach the answer. The caller's cancellation does reach the work.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using testing::DocumentAccess;
using testing::ViewDocument;

// City: Oslo and Rome five times each (Rome first), Lima twice.
constexpr std::string_view kCities =
    "name,city\n"
    "a,Rome\nb,Oslo\nc,Rome\nd,Lima\ne,Oslo\nf,Rome\n"
    "g,Oslo\nh,Rome\ni,Lima\nj,Oslo\nk,Rome\nl,Oslo\n";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The second
// isReady() keeps a failed test from reading a result that is not there.
std::vector<DistinctValue> answer(ViewDocument& v, Task<std::vector<DistinctValue>> task) {
  v.settle();
  EXPECT_TRUE(task.isReady());
  return task.isReady() ? task.result() : std::vector<DistinctValue>();
}

// Rome and Oslo both have five rows, and Rome comes first because it starts in row 0 and Oslo in
// row 1. A limit of 2 cuts off Lima, and zero or less gives an empty list.
TEST(DistinctValuesTest, MostRowsFirstTiesByFirstRowCutToTheLimit) {
  struct Case {
    int64_t limit;
    std::vector<DistinctValue> expected;
  };
  const std::vector<Case> cases{
      {2, {{"Rome", 5}, {"Oslo", 5}}},
      {10, {{"Rome", 5}, {"Oslo", 5}, {"Lima", 2}}},
      {0, {}},
      {-3, {}},
  };
  for (const Case& c : cases) {
    ViewDocument v(kCities);
    EXPECT_EQ(answer(v, v.document->distinctValues(1, c.limit)), c.expected) << c.limit;
  }
}

TEST(DistinctValuesTest, AnEditedCellCountsWithItsEditedText) {
  ViewDocument v(kCities);
  v.editCell(3, 1, "Oslo");  // Lima -> Oslo
  v.editCell(0, 1, "Bern");  // Rome -> Bern
  // Oslo goes from 5 to 6, Rome from 5 to 4 and Lima from 2 to 1. Bern ties with Lima but stands
  // in row 0, ahead of Lima's remaining row 8.
  EXPECT_EQ(answer(v, v.document->distinctValues(1, 10)),
            (std::vector<DistinctValue>{{"Oslo", 6}, {"Rome", 4}, {"Bern", 1}, {"Lima", 1}}));
}

TEST(DistinctValuesTest, AColumnOutsideTheDocumentAnswersAtOnceWithoutWork) {
  // The table has columns 0 and 1, so 2 is the first index past the end.
  for (const int64_t column : {int64_t{2}, int64_t{-1}, int64_t{99}}) {
    ViewDocument v(kCities);
    const Task<std::vector<DistinctValue>> task = v.document->distinctValues(column, 10);
    // Checked without settling, since the answer has to be there when the call returns.
    EXPECT_TRUE(task.isReady()) << column;
    EXPECT_TRUE(v.compute.tokens.empty()) << column;
    EXPECT_EQ(v.compute.pool.pending(), 0u);
    if (task.isReady()) {
      EXPECT_TRUE(task.result().empty());
    }
  }
}

TEST(DistinctValuesTest, CancellingTheCallerCancelsTheCount) {
  ViewDocument v(kCities);
  const Task<std::vector<DistinctValue>> task = v.document->distinctValues(1, 10);
  // Starts the count so that it has tokens to cancel, but leaves its work undone.
  v.runMain();
  ASSERT_FALSE(v.compute.tokens.empty());
  for (const CancelToken& token : v.compute.tokens) EXPECT_FALSE(token.isCancelled());
  task.cancel();
  for (const CancelToken& token : v.compute.tokens) EXPECT_TRUE(token.isCancelled());
  v.settle();
  // A cancelled task still ends, so nobody waits on it for good.
  EXPECT_TRUE(task.isReady());
}

TEST(DistinctValuesTest, AnsweredFromTheTableOfTheCallWhileLoadingAndAfterClose) {
  ViewDocument v(kCities);
  v.document->setPhase(DocumentPhase::loading());
  const Task<std::vector<DistinctValue>> task = v.document->distinctValues(1, 1);
  // What happens before the count runs: a new table, an edit, the close.
  v.setTable(testing::tableOf("name,city\nz,Nowhere\n", 0, true));
  // Neither the new table nor the close may matter, as the count holds its own view of the data.
  // Reading the new table would give Nowhere.
  DocumentAccess::lifecycle(*v.document).markClosed();
  EXPECT_EQ(answer(v, task), (std::vector<DistinctValue>{{"Rome", 5}}));
}

}  // namespace
}  // namespace tsr
