/*
 * Runs whole view jobs, with filters, sorts and hidden columns over a table and its overlay, and
 * checks the rows, column data and sorted columns that come back. A test builds a job with jobOf,
 * runJob blocks until the run ends, and listOf turns the rows into a value that can be compared.
 * Fixed cases pin the ordering rules, the reuse of carried data and the handling of empty tables.
 * The random test compares runs with plainRun, a simple model that borrows column types and keys
 * from the run's own result, so it checks filtering and ordering rather than how the column data
 * was read.
 */
#include "core/view/view_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/overlay.h"
#include "core/foundation/log.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "tests/support/view_fixtures.h"

namespace tsr {
namespace {

using ViewEngine::Job;
using ViewEngine::Result;
using Rows = std::optional<std::vector<uint32_t>>;

// The added header is not counted as a row, so row 0 in the expected lists is the first row passed
// in.
std::vector<std::vector<std::string>> withHeader(std::vector<std::vector<std::string>> rows, size_t columns) {
  std::vector<std::string> header;
  for (size_t c = 0; c < columns; ++c) header.push_back("c" + std::to_string(c));
  rows.insert(rows.begin(), header);
  return rows;
}

Job jobOf(const CSVTable& table, std::vector<ViewStep> steps, Overlay overlay = Overlay()) {
  Job job;
  job.table = table;
  job.overlay = std::move(overlay);
  job.steps = std::move(steps);
  // Date order and locale are fixed so that results do not depend on the machine's settings.
  job.localeOrder = DateOrder::monthDay;
  job.locale = icu::Locale("en_US");
  return job;
}

// A result's rows as a plain optional list.
Rows listOf(const RowList& rows) { return rows ? Rows(*rows) : std::nullopt; }

// The job is taken by value, so a caller can run the same one again on another executor.
Result runJob(Job job, Executor& executor = ThreadPool::shared()) {
  return blockOn(ViewEngine::run(std::move(job), executor));
}

ViewStep where(int64_t column, Comparison comparison, std::string value,
               std::optional<std::string> second = std::nullopt) {
  return ViewStep::filter(Filter::condition(column, comparison, std::move(value), std::move(second)));
}

// name, price, note
const std::vector<std::vector<std::string>> kRows = {
    {"pear", "11", "x"}, {"Apple", "", "y"}, {"fig", "10", ""}, {"apple", "abc", "x"},
    {"", "20", "z"},     {"kiwi", "15", "y"}, {"Fig", "-1", "x"},
};

TEST(ViewRunTest, StepsAndWhatTheRunHandsBack) {
  const CSVTable table = testing::tableOfRows(withHeader(kRows, 3), false);
  struct Case {
    std::vector<ViewStep> steps;
    // No value means that no step filtered or sorted; an empty list means that a step did and no
    // row was left.
    Rows rows;
    // Columns that a filter or sort inside the table reads, in ascending order rather than in
    // order of use.
    std::vector<int64_t> dataColumns;
  };
  // Sorting prices upwards gives -1, 10, 11, 15 and 20, which are rows 6, 2, 0, 5 and 4, then
  // "abc" in row 3 and the blank in row 1. In the name sort "Apple" and "apple" tie, as do "fig"
  // and "Fig", and ties keep table order.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{ViewStep::hide(1)}, std::nullopt, {}},
      {{where(0, Comparison::equal, "none")}, std::vector<uint32_t>{}, {0}},
      {{where(2, Comparison::equal, "x")}, std::vector<uint32_t>{0, 3, 6}, {2}},
      // Keyed rows by key, then the misfit, then the blank, in both directions.
      {{ViewStep::sort(1, true)}, std::vector<uint32_t>{6, 2, 0, 5, 4, 3, 1}, {1}},
      {{ViewStep::sort(1, false)}, std::vector<uint32_t>{4, 5, 0, 2, 6, 3, 1}, {1}},
      // Only the last sort orders; both columns get data.
      {{ViewStep::sort(1, true), ViewStep::sort(0, true)}, std::vector<uint32_t>{1, 3, 2, 6, 5, 0, 4}, {0, 1}},
      // A filter on a column past the table's is ignored.
      {{where(9, Comparison::equal, "x"), where(2, Comparison::equal, "y")}, std::vector<uint32_t>{1, 5}, {2}},
      {{where(-1, Comparison::equal, "x"), ViewStep::sort(-2, true)}, std::nullopt, {}},
      {{where(1, Comparison::greaterOrEqual, "10"), where(1, Comparison::less, "20")},
       std::vector<uint32_t>{0, 2, 5}, {1}},
      {{where(2, Comparison::equal, "x"), ViewStep::sort(0, false)}, std::vector<uint32_t>{0, 6, 3}, {0, 2}},
  };
  for (const Case& c : cases) {
    // The index is worked out from the element's address, so the loop must bind a reference and
    // not a copy.
    const size_t at = static_cast<size_t>(&c - cases.data());
    // The null entry stands for the single-thread pool below; both executors must give the same
    // result.
    for (Executor* executor : std::initializer_list<Executor*>{&ThreadPool::shared(), nullptr}) {
      ThreadPool one(1);
      Job job = jobOf(table, c.steps);
      // With so few rows the misfit would make a text column of the prices.
      job.chosen[1] = ColumnType::number;
      const Result result = runJob(std::move(job), executor ? *executor : one);
      EXPECT_EQ(listOf(result.rows), c.rows) << "case " << at;
      std::vector<int64_t> columns;
      for (const auto& entry : result.data) columns.push_back(entry.first);
      EXPECT_EQ(columns, c.dataColumns) << "case " << at;
    }
  }
}

TEST(ViewRunTest, DataColumnsInOrderOfFirstUse) {
  // Hiding needs no data, so column 4 is absent; 3 is first used by the sort and 1 by the filter,
  // and their later uses add nothing.
  EXPECT_EQ(ViewEngine::dataColumns({ViewStep::hide(4), ViewStep::sort(3, true), where(1, Comparison::less, "2"),
                                     ViewStep::sort(1, false), where(3, Comparison::isEmpty, "")}),
            (std::vector<int64_t>{3, 1}));
  EXPECT_TRUE(ViewEngine::dataColumns({}).empty());
}

TEST(ViewRunTest, ReusesWhatTheJobCarries) {
  const CSVTable table = testing::tableOfRows(withHeader(kRows, 3), false);
  const Result first = runJob(jobOf(table, {ViewStep::sort(0, true)}));
  ASSERT_EQ(first.sorted.count(0), 1u);
  // A sorted column the job carries is used as it stands, even a made-up one.
  Job again = jobOf(table, {where(2, Comparison::equal, "x"), ViewStep::sort(0, true)});
  again.data = first.data;
  SortedColumn reversed;
  // The filter keeps rows 0, 3 and 6, which a real name sort would order as 3, 6, 0. Getting 6, 3,
  // 0 shows that the carried order was used.
  reversed.order = {6, 5, 4, 3, 2, 1, 0};
  reversed.startsGroup.assign(7, true);
  again.sorted[0] = std::make_shared<const SortedColumn>(reversed);
  // The pointer is kept aside because the job is moved into the run, and it is later compared for
  // identity.
  const auto carried = again.sorted[0];
  const Result second = runJob(std::move(again));
  EXPECT_EQ(listOf(second.rows), (Rows{{6, 3, 0}}));
  EXPECT_EQ(second.sorted.at(0), carried);
  EXPECT_EQ(second.data.at(0), first.data.at(0));
  // The entries themselves come back, not copies.
  // Column data the job carries is not scanned again: a chosen type is ignored.
  Job typed = jobOf(table, {ViewStep::sort(1, true)});
  // The text data of column 0 is filed under column 1, so the type that comes back tells whether
  // the run used it or scanned the prices as numbers.
  typed.data[1] = first.data.at(0);
  typed.chosen[1] = ColumnType::number;
  EXPECT_EQ(runJob(std::move(typed)).data.at(1)->info.type, ColumnType::text);
}

TEST(ViewRunTest, EmptyColumnsAndEmptyTables) {
  const CSVTable blankColumn = testing::tableOfRows(withHeader({{"b", ""}, {"a", ""}, {"c", ""}}, 2), false);
  // With a wholly blank sort column no key decides, so the rows that pass the filter stay in table
  // order.
  const Result sorted = runJob(jobOf(blankColumn, {where(0, Comparison::notEqual, "a"), ViewStep::sort(1, true)}));
  EXPECT_EQ(listOf(sorted.rows), (Rows{{0, 2}}));
  // Row 1 is listed although the filter drops it: the sorted column covers the whole table, which
  // lets another job carry it under different filters.
  EXPECT_EQ(sorted.sorted.at(1)->blanks, (std::vector<uint32_t>{0, 1, 2}));

  const CSVTable none = testing::tableOfRows(withHeader({}, 2), false);
  // Even with no rows, a filter or sort yields a present but empty list, not a missing one.
  EXPECT_EQ(listOf(runJob(jobOf(none, {where(0, Comparison::equal, "a")})).rows), (Rows{std::vector<uint32_t>{}}));
  EXPECT_EQ(listOf(runJob(jobOf(none, {ViewStep::sort(0, true)})).rows), (Rows{std::vector<uint32_t>{}}));
}

// The plain model of a run: each filter by the reference over the rows left,
// then a stable sort of them by the last sort's column.
Rows plainRun(const Job& job, const Result& result, const testing::ReferenceFilter& reference) {
  const int64_t n = job.overlay.rowCount(job.table);
  const int64_t columns = job.overlay.columnLimit(job.table);
  std::vector<uint32_t> rows;
  for (int64_t r = 0; r < n; ++r) rows.push_back(static_cast<uint32_t>(r));
  bool touched = false;
  const ViewStep::Sort* sort = nullptr;
  for (const ViewStep& step : job.steps) {
    // The last sort wins even if its column lies outside the table; in that case nothing is
    // sorted, and an earlier valid sort is not brought back.
    if (const auto* s = std::get_if<ViewStep::Sort>(&step.step)) sort = s;
    const auto* f = std::get_if<Filter>(&step.step);
    // A skipped filter leaves touched alone, so a job with nothing but such filters still gives no
    // list.
    if (!f || f->column < 0 || f->column >= columns) continue;
    std::vector<uint32_t> kept;
    for (uint32_t row : rows) {
      if (reference.passes(*f, job.table.cell(row, f->column, job.overlay), *result.data.at(f->column), row,
                           job.localeOrder))
        kept.push_back(row);
    }
    rows = kept;
    touched = true;
  }
  if (sort && sort->column >= 0 && sort->column < columns) {
    const ColumnData& data = *result.data.at(sort->column);
    // 0: keyed, 1: misfit, 2: blank.
    auto rank = [&](uint32_t row) {
      if (data.info.type == ColumnType::text || data.info.type == ColumnType::empty) {
        const std::string text = job.table.cell(row, sort->column, job.overlay);
        // An empty text passes all_of and so counts as blank, like one of only spaces and tabs.
        return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }) ? 2 : 0;
      }
      // The keys may stop short of the overlay's rows; a row beyond them ranks as blank.
      const double key = row < data.keys.size() ? data.keys[row] : ColumnData::blankKey();
      // Misfits are tested first, so that a misfit key which is itself a NaN is not taken for a
      // blank.
      return ColumnData::isMisfitKey(key) ? 1 : (std::isnan(key) ? 2 : 0);
    };
    auto order = [&](uint32_t a, uint32_t b) {
      if (data.info.type == ColumnType::text) {
        return reference.compare(job.table.cell(a, sort->column, job.overlay),
                                 job.table.cell(b, sort->column, job.overlay));
      }
      // Indexing without a bounds check works because only rows of rank 0 are compared here, and a
      // row past the keys has rank 2.
      const double x = data.keys[a], y = data.keys[b];
      return x < y ? -1 : (x > y ? 1 : 0);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
      const int ra = rank(a), rb = rank(b);
      // Rank is settled before direction, which keeps misfits and then blanks at the end in a
      // descending sort too.
      if (ra != rb) return ra < rb;
      // Misfits are equal among themselves, as are blanks, so the stable sort leaves them in table
      // order.
      if (ra != 0) return false;
      // Descending swaps the operands instead of reversing the sorted list, so tied rows keep
      // table order in both directions.
      return sort->ascending ? order(a, b) < 0 : order(b, a) < 0;
    });
    return rows;
  }
  return touched ? Rows(rows) : std::nullopt;
}

TEST(ViewRunTest, RandomStepsAgreeWithThePlainModel) {
  std::mt19937_64 random(111);
  const testing::ReferenceFilter reference{icu::Locale("en_US")};
  for (int round = 0; round < 8; ++round) {
    // Some tables are long enough to be cut into many chunks.
    const size_t rowCount = round % 4 == 3 ? 40000 : 50 + random() % 200;
    std::vector<std::vector<std::string>> rows;
    for (size_t r = 0; r < rowCount; ++r) {
      rows.push_back({testing::randomCell(random, testing::CellMix::text),
                      random() % 10 ? std::to_string(static_cast<int>(random() % 200) - 50) : "",
                      testing::randomCell(random, testing::CellMix::text)});
    }
    const CSVTable table = testing::tableOfRows(withHeader(rows, 3), round % 2 == 1);
    Overlay overlay;
    // Edits draw from their own generator, seeded by the round, so they do not shift the sequence
    // used for cells and steps.
    std::mt19937 edits(static_cast<uint32_t>(round));
    // The row is picked from the original count, before rows are inserted. A hit on column 1 puts
    // text among the numbers.
    for (int e = 0; e < 6; ++e) overlay.apply(Edit::operation(Operation::setCell(
                                                  static_cast<int64_t>(edits() % rowCount), edits() % 3, "PEAR")),
                                              table);
    // In even rounds rows are also inserted and moved, so a shown row no longer matches the table
    // row with the same number.
    if (round % 2 == 0) {
      overlay.apply(Edit::insertRows(static_cast<int64_t>(rowCount / 3), 4), table);
      overlay.apply(Edit::moveRows(0, 3, static_cast<int64_t>(rowCount / 2), false), table);
    }
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<ViewStep> steps;
      const int count = 1 + static_cast<int>(random() % 4);
      for (int s = 0; s < count; ++s) {
        const int64_t column = static_cast<int64_t>(random() % 4);  // 3 lies past the columns
        // Half of the steps are filters; sorts and hidden columns share the rest.
        switch (random() % 4) {
          case 0: steps.push_back(ViewStep::sort(column, random() % 2)); break;
          case 1: steps.push_back(ViewStep::hide(column)); break;
          default: {
            const Comparison comparison = kAllComparisons[random() % kAllComparisons.size()];
            const auto& needles = testing::needles();
            // Numeric needles from 0 to 99 fall inside the column's range of -50 to 149, so
            // comparisons tend to split the rows.
            std::string value = column == 1 ? std::to_string(static_cast<int>(random() % 100))
                                            : needles[random() % needles.size()];
            steps.push_back(where(column, comparison, value, needles[random() % needles.size()]));
          }
        }
      }
      // The job stays const and each run gets a copy, so the second run cannot profit from data
      // the first one built.
      const Job job = jobOf(table, steps, overlay);
      ThreadPool one(1);
      const Result result = runJob(job);
      const Result alone = runJob(job, one);
      ASSERT_EQ(listOf(result.rows), plainRun(job, result, reference)) << "round " << round << " trial " << trial;
      // The number of threads must not change the outcome, row order included.
      ASSERT_EQ(listOf(alone.rows), listOf(result.rows)) << "round " << round << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace tsr
