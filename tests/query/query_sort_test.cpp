/*
 * Tests how QueryEngine sorts, ranks, limits and projects rows, mostly by comparing its results
 * with a slow model that is easy to check by eye. Tables of random cells from fixed seeds get
 * their column data computed first, because both the engine and the model read it. A sort then
 * goes through sorted(), which waits for the task, and its result is held against plainSort with
 * PlainOrder. The topRows tests use the full sort as their reference instead. Sorting stores each
 * key column's order in the snapshot it is given, so tests work on copies with that store cleared
 * wherever an earlier order could hide a computation.
 */
#include "core/query/query_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/key_sort.h"
#include "tests/query/query_fixtures.h"

namespace tsr {
namespace {

using QueryEngine::SortKey;
using Rows = std::vector<uint32_t>;

// Runs one sort to its end and returns the rows by value. An absent list becomes a null RowList,
// which the engine reads as every row; a present but empty list stays an empty selection. The
// snapshot is taken by reference because the sort adds the key columns' orders to it, and callers
// look at them afterwards.
Rows sorted(const std::optional<Rows>& rows, std::vector<SortKey> keys, QuerySnapshot& snapshot,
            Executor& executor = ThreadPool::shared()) {
  RowList list = rows ? std::make_shared<const Rows>(*rows) : nullptr;
  // The result is dereferenced without a check, so the sort must yield a list even when it was
  // given a null one. The rows are copied out before the temporary pointer goes away.
  return *blockOn(QueryEngine::sortRows(list, std::move(keys), snapshot, TextCollation(snapshot.locale), executor));
}

// The plain model of one key: valued rows by key (text in the collator's
// order, case ignored), then misfits, then blanks; -1, 0 or 1.
class PlainOrder {
 public:
  // Keeps a reference to the snapshot, so the snapshot must outlive this object. The collator is
  // fixed to en_US whatever locale the snapshot has.
  explicit PlainOrder(const QuerySnapshot& snapshot) : snapshot_(snapshot), reference_(icu::Locale("en_US")) {}

  int compare(const SortKey& key, uint32_t a, uint32_t b) const {
    // Throws for a column without computed data, so keys given to this model must name computed
    // columns. Sorting by a column without data is tested with literal expectations instead.
    const ColumnData& data = *snapshot_.data.at(key.column);
    const int ca = kind(data, key.column, a), cb = kind(data, key.column, b);
    // Decided before the direction is looked at, so misfits and blanks stay behind the values in a
    // descending sort too.
    if (ca != cb) return ca < cb ? -1 : 1;
    // Two misfits, or two blanks, tie whatever their text, which leaves the decision to the next
    // key or to the entry order.
    if (ca != 0) return 0;
    int r = 0;
    if (data.info.type == ColumnType::text) {
      r = reference_.compare(text(key.column, a), text(key.column, b));
    } else {
      const double x = data.keys[a], y = data.keys[b];
      r = x < y ? -1 : (x > y ? 1 : 0);
    }
    // Only the order among values is turned round. For 7 against 5, r is 1, so descending gives -1
    // and puts the 7 first.
    return key.ascending ? r : -r;
  }

 private:
  // 0 a value, 1 a misfit, 2 a blank.
  int kind(const ColumnData& data, int64_t column, uint32_t row) const {
    if (data.info.type == ColumnType::empty) return 2;
    if (data.info.type == ColumnType::text) {
      const std::string t = text(column, row);
      // all_of is true for an empty string, so an empty cell is a blank just like one of spaces or
      // tabs.
      return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; }) ? 2 : 0;
    }
    // A row past the end of the keys is given the blank key instead of being read out of range.
    const double key = row < data.keys.size() ? data.keys[row] : ColumnData::blankKey();
    // The misfit test has to come before isnan, otherwise a misfit key that is itself a NaN would
    // count as a blank.
    return ColumnData::isMisfitKey(key) ? 1 : (std::isnan(key) ? 2 : 0);
  }
  std::string text(int64_t column, uint32_t row) const {
    return snapshot_.table.cell(row, column, snapshot_.overlay);
  }

  const QuerySnapshot& snapshot_;
  testing::ReferenceFilter reference_;
};

// Takes the rows by value and sorts the copy, so the caller's list keeps its order for the
// engine's run. The first key that tells two rows apart decides.
Rows plainSort(Rows rows, const std::vector<SortKey>& keys, const PlainOrder& order) {
  std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    for (const SortKey& key : keys) {
      if (const int r = order.compare(key, a, b); r != 0) return r < 0;
    }
    // Rows equal on every key must compare as not less in both directions. The stable sort then
    // leaves them in the order they came in, which is the tie rule expected of the engine.
    return false;
  });
  return rows;
}

// Every row (absent), a random half in file order, or every row shuffled,
// by the round.
std::optional<Rows> rowListOf(int round, const Rows& all, std::mt19937_64& random) {
  // Stays absent when the round is a multiple of 3, which means every row without a list. In the
  // other rounds the list is present even if it ends up empty.
  std::optional<Rows> rows;
  if (round % 3 == 1) {
    rows = Rows();
    for (uint32_t r : all) {
      if (random() % 2) rows->push_back(r);
    }
  } else if (round % 3 == 2) {
    rows = all;
    std::shuffle(rows->begin(), rows->end(), random);
  }
  return rows;
}

// Builds five columns that cover the kinds of key: text with case and accent variants and blanks,
// numbers, a number column of just four values so that ties are common, dates, and a column with
// nothing in it. All five have computed data, so any column from 0 to 4 can be a key.
QueryTable randomTable(std::mt19937_64& random, int64_t rowCount) {
  std::vector<std::vector<std::string>> rows;
  // The accented literal is split because a hex escape takes in every hex digit that follows, and
  // the c of the next part is one.
  const std::vector<std::string> words = {"pear", "Pear", "apple", "", "  ", "\xC3\xA9" "clair", "Eclair", "fig", "z"};
  for (int64_t r = 0; r < rowCount; ++r) {
    rows.push_back({words[random() % words.size()], testing::randomCell(random, testing::CellMix::number),
                    std::to_string(random() % 4), testing::randomCell(random, testing::CellMix::date), ""});
  }
  QueryTable t = testing::queryTableOf({"word", "n", "few", "d", "none"}, rows);
  testing::computeData(t.snapshot, 0);
  testing::computeData(t.snapshot, 1, ColumnType::number);
  testing::computeData(t.snapshot, 2, ColumnType::number);
  testing::computeData(t.snapshot, 3, ColumnType::date);
  testing::computeData(t.snapshot, 4);
  return t;
}

// Compares random lists of one to three keys with the model, on tables from no rows to 3000. Keys
// may repeat a column; a later key on the same column can't separate rows that the earlier one
// left tied.
TEST(QuerySortTest, KeysAgreeWithAPlainStableSort) {
  std::mt19937_64 random(5);
  for (const int64_t rowCount : {int64_t{0}, int64_t{1}, int64_t{40}, int64_t{3000}}) {
    QueryTable t = randomTable(random, rowCount);
    const PlainOrder order(t.snapshot);
    // Twelve rounds use each of the three row list shapes four times.
    for (int round = 0; round < 12; ++round) {
      std::vector<SortKey> keys;
      const size_t count = 1 + random() % 3;
      for (size_t k = 0; k < count; ++k) keys.push_back({static_cast<int64_t>(random() % 5), random() % 2 == 0});
      Rows all(static_cast<size_t>(rowCount));
      std::iota(all.begin(), all.end(), uint32_t{0});
      const std::optional<Rows> rows = rowListOf(round, all, random);
      QuerySnapshot working = t.snapshot;
      // Starts without any stored order, so the check further down shows that this run put the
      // orders there.
      working.sorted.clear();
      EXPECT_EQ(sorted(rows, keys, working), plainSort(rows ? *rows : all, keys, order))
          << rowCount << " rows, round " << round;
      // Every key's order is kept in the run's snapshot, and none elsewhere.
      for (const SortKey& key : keys) EXPECT_TRUE(working.sorted.count(key.column));
      EXPECT_TRUE(t.snapshot.sorted.empty());
    }
  }
}

// Sorts each column in both directions by one key and by two, then rebuilds the order from ranks;
// all three must agree. The row lists are in file order here, either absent or about two thirds of
// the rows.
TEST(QuerySortTest, BothPathsAgreeOnFileOrder) {
  std::mt19937_64 random(17);
  QueryTable t = randomTable(random, 5000);
  for (int64_t column = 0; column < 5; ++column) {
    for (bool ascending : {true, false}) {
      Rows ascendingRows;
      for (uint32_t r = 0; r < 5000; ++r) {
        if (random() % 3) ascendingRows.push_back(r);
      }
      for (const std::optional<Rows>& rows : {std::optional<Rows>(), std::optional<Rows>(ascendingRows)}) {
        QuerySnapshot working = t.snapshot;
        const Rows masked = sorted(rows, {{column, ascending}}, working);
        // Two keys on one column take the rank path; the second changes nothing.
        EXPECT_EQ(sorted(rows, {{column, ascending}, {column, !ascending}}, working), masked) << column;
        // Both sorts used the same snapshot and named one column, so a single stored order must
        // serve both directions and both paths.
        EXPECT_EQ(working.sorted.size(), 1u);
        // Ranks order rows as the sorted column reads them.
        const std::vector<uint32_t> rank = QueryEngine::ranks(*working.sorted.at(column), ascending, 5000);
        // Ranks are indexed by row number and not by position in a list, so the same vector serves
        // a partial list and every row alike.
        Rows byRank = rows ? *rows : working.allRows();
        std::stable_sort(byRank.begin(), byRank.end(), [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; });
        EXPECT_EQ(byRank, masked) << column;
      }
    }
  }
}

// Pins the rank layout: groups of equal values count from 0, all misfits share the rank equal to
// the number of flagged groups, and blanks share the next one. With three flags, misfits get 3 and
// blanks 4. Row 6 is in none of the lists and ranks as a blank.
TEST(QuerySortTest, RanksCountGroupsThenMisfitsThenBlanks) {
  SortedColumn column;
  column.order = {4, 1, 9, 3, 0};  // 9 lies past the row count
  column.startsGroup = {true, false, true, true, false};
  column.misfits = {2, 8};
  column.blanks = {5};
  // Three groups, {4, 1}, {9} and {3, 0}; the one past the row count is not
  // counted while walking, so {3, 0} is the second.
  EXPECT_EQ(QueryEngine::ranks(column, true, 7), (std::vector<uint32_t>{1, 0, 3, 1, 0, 4, 4}));
  // Descending ranks are the flagged groups minus one minus the ascending rank, so {4, 1} gets 3 -
  // 1 - 0 = 2 and {3, 0} gets 1. Misfits and blanks keep 3 and 4.
  EXPECT_EQ(QueryEngine::ranks(column, false, 7), (std::vector<uint32_t>{1, 2, 3, 1, 2, 4, 4}));
  EXPECT_TRUE(QueryEngine::ranks(column, true, 0).empty());

  // A column long enough to be ranked in blocks, a whole block of its first
  // entries past the row count and its first placed entry not flagged,
  // against one walk.
  std::mt19937_64 random(3);
  SortedColumn large;
  const uint32_t rowCount = 400000, past = 70000;
  large.order.resize(rowCount + past);
  std::iota(large.order.begin(), large.order.end(), uint32_t{0});
  // Moves the 70000 numbers past the row count to the front. The shuffle that follows starts
  // behind them, so they stay there and only real rows are mixed.
  std::rotate(large.order.begin(), large.order.begin() + rowCount, large.order.end());
  std::shuffle(large.order.begin() + past, large.order.end(), random);
  // The comparison is strict, so index 70000, the first entry that names a real row, carries no
  // flag and neither does anything before it.
  for (size_t i = 0; i < large.order.size(); ++i) large.startsGroup.push_back(i > past && random() % 5 == 0);
  large.misfits = {7, rowCount + 3};
  for (const bool ascending : {true, false}) {
    const auto groups = std::count(large.startsGroup.begin(), large.startsGroup.end(), true);
    // Starts every row at the blank rank, which a row would keep if the walk did not reach it.
    Rows walked(rowCount, static_cast<uint32_t>(groups + 1));
    int64_t j = -1;
    for (size_t i = 0; i < large.order.size(); ++i) {
      if (large.order[i] >= rowCount) continue;
      // The first placed entry opens group 0 even without a flag, so the walk can number one group
      // more than there are flags.
      if (large.startsGroup[i] || j == -1) ++j;
      // The clamp covers that extra group. With 3 flags j runs from 0 to 3, and descending gives
      // 2, 1, 0 and then 0 again instead of a negative number that would wrap when cast.
      walked[large.order[i]] = static_cast<uint32_t>(ascending ? j : std::max<int64_t>(groups - 1 - j, 0));
    }
    // Row 7 is also in the order, so its misfit rank has to be written after the walk to win. The
    // other misfit lies past the row count and gets no rank.
    walked[7] = static_cast<uint32_t>(groups);
    EXPECT_EQ(QueryEngine::ranks(large, ascending, rowCount), walked);
  }
}

// Small cases with literal results, which hold independently of the model above. The sorts share
// one snapshot, so later ones run with orders already stored by earlier ones.
TEST(QuerySortTest, TheCasesOfSortingAQuery) {
  QueryTable t = testing::queryTableOf({"city", "amount", "none"}, {{"Oslo", "5", ""},
                                                                    {"rome", "", ""},
                                                                    {"oslo", "7", ""},
                                                                    {"Bergen", "x", ""},
                                                                    {"Rome", "5", ""}});
  testing::computeData(t.snapshot, 0);
  testing::computeData(t.snapshot, 1, ColumnType::number);
  testing::computeData(t.snapshot, 2);
  QuerySnapshot& s = t.snapshot;
  // The two 5s stay in file order, the misfit before the blank.
  EXPECT_EQ(sorted(std::nullopt, {{1, false}}, s), (Rows{2, 0, 4, 3, 1}));
  // Case is ignored, so both Oslo rows tie on the city and the amount puts the 7 (row 2) before
  // the 5 (row 0). Of the two Rome rows, the blank amount of row 1 goes last although the key is
  // descending.
  EXPECT_EQ(sorted(std::nullopt, {{0, true}, {1, false}}, s), (Rows{3, 2, 0, 4, 1}));
  EXPECT_EQ(sorted(std::nullopt, {{1, false}, {0, true}}, s), (Rows{2, 0, 4, 3, 1}));
  // Rows 0 and 4 both hold 5, and the descending city puts Rome before Oslo. In the case above the
  // ascending city gives the opposite order.
  EXPECT_EQ(sorted(std::nullopt, {{1, true}, {0, false}}, s), (Rows{4, 0, 2, 3, 1}));
  // A column of nothing but blanks keeps the entry order.
  EXPECT_EQ(sorted(Rows{3, 0, 4}, {{2, true}}, s), (Rows{3, 0, 4}));
  // The stored order covers the whole column even though only three rows were asked for, so it can
  // serve any other row list.
  EXPECT_EQ(s.sorted.at(2)->blanks, (Rows{0, 1, 2, 3, 4}));
  // A list not in file order keeps its order among equal keys.
  EXPECT_EQ(sorted(Rows{4, 1, 0, 3}, {{1, true}}, s), (Rows{4, 0, 3, 1}));
  // A key on a column without data orders nothing.
  EXPECT_EQ(sorted(Rows{4, 1, 0}, {{7, true}}, s), (Rows{4, 1, 0}));
  // The key without data leaves all rows tied, and the next key decides: the two 5s in list order,
  // then the blank.
  EXPECT_EQ(sorted(Rows{4, 1, 0}, {{7, true}, {1, true}}, s), (Rows{4, 0, 1}));
  EXPECT_FALSE(s.sorted.count(7));
}

// A cancelled sort must still finish and hand back a usable list: the input in its own order, with
// no order stored in the snapshot.
TEST(QuerySortTest, ACancelledSortEndsBeforeItsKeys) {
  std::mt19937_64 random(9);
  QueryTable t = randomTable(random, 200);
  const Rows input = {5, 3, 9, 1};
  ManualPool pool;
  const Task<RowList> sorting = QueryEngine::sortRows(std::make_shared<const Rows>(input), {{0, true}, {1, false}},
                                                   t.snapshot, TextCollation(t.snapshot.locale), pool);
  // Cancelling before the pool is run means the request is already there when the queued work
  // starts.
  sorting.cancel();
  pool.runAll();
  ASSERT_TRUE(sorting.isReady());
  EXPECT_EQ(*sorting.result(), input);
  EXPECT_TRUE(t.snapshot.sorted.empty());
}

// A null list means every row in file order, and limit keeps that form when nothing is cut: 5 rows
// limited to 5 stay null. Only a real cut builds a new list.
TEST(QuerySortTest, LimitCutsTheRows) {
  auto list = [](Rows rows) { return std::make_shared<const Rows>(std::move(rows)); };
  // Every row of 10 limited to 3: the first three rows.
  RowList r = QueryEngine::limit(nullptr, 3, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Rows{0, 1, 2}));
  EXPECT_FALSE(QueryEngine::limit(nullptr, 3, 2));
  EXPECT_FALSE(QueryEngine::limit(nullptr, 5, 5));
  EXPECT_EQ(*QueryEngine::limit(list({7, 2, 9, 4}), 3, 10), (Rows{7, 2, 9}));
  const RowList shorter = list({7, 2});
  // Compares the pointers and not the rows: a list already short enough must come back as the same
  // object.
  EXPECT_EQ(QueryEngine::limit(shorter, 3, 10), shorter);
}

// Result columns are references to source columns. They can be reordered or repeated, while the
// cells stay in the one shared source.
TEST(QuerySortTest, ProjectionPicksColumnsWithoutCopyingCells) {
  QueryTable source = testing::queryTableOf({"a", "b", "c"}, {{"1", "x", "2024-03-01"}, {"2", "y", "2024-03-02"}});
  source.name = "data.csv";
  source.shown = {0, 2};  // b is hidden
  source.columnTypes = {ColumnType::text, ColumnType::text, ColumnType::text};
  source.typeSettings = {ColumnTypeSetting::number, ColumnTypeSetting::automatic, ColumnTypeSetting::date};
  source.alignSettings = {ColumnAlignSetting::right, ColumnAlignSetting::left, ColumnAlignSetting::automatic};
  QuerySnapshot working = source.snapshot;
  testing::computeData(working, 2, ColumnType::date);
  const RowList rows = std::make_shared<const Rows>(Rows{1});

  // Settings follow the source column and not the position, so result column 1 has the number
  // setting of source column 0, and result column 0 the left alignment of source column 1.
  const QueryTable picked = QueryEngine::project(source, working, rows, std::vector<int64_t>{1, 0, 1, 2});
  EXPECT_EQ(picked.columns, (std::vector<int64_t>{1, 0, 1, 2}));
  EXPECT_EQ(picked.shown, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(*picked.columnNames, (std::vector<std::string>{"b", "a", "b", "c"}));
  EXPECT_EQ(picked.typeSettings[1], ColumnTypeSetting::number);
  EXPECT_EQ(picked.alignSettings[0], ColumnAlignSetting::left);
  // The computed data decides a column's type and date order.
  EXPECT_EQ(picked.columnTypes, (std::vector<ColumnType>{ColumnType::text, ColumnType::text, ColumnType::text,
                                                         ColumnType::date}));
  EXPECT_EQ(picked.dateOrders[3], working.data.at(2)->order);
  EXPECT_TRUE(picked.name.empty());
  EXPECT_EQ(picked.rows, rows);
  // Result row 0 is source row 1 through the row list, and result column 0 is source column 1,
  // hence "y".
  EXPECT_EQ(picked.cell(0, 0), "y");
  EXPECT_EQ(picked.cell(0, 3), "2024-03-02");
  EXPECT_EQ(picked.snapshot.table.source().get(), source.snapshot.table.source().get());
  // Computed data stays filed under the source column number, 2, although the column is at
  // position 3 in the result.
  EXPECT_EQ(picked.snapshot.data.at(2), working.data.at(2));

  // Without a select list the source's shown columns, so hidden ones stay hidden.
  const QueryTable every = QueryEngine::project(source, working, nullptr, std::nullopt);
  EXPECT_EQ(every.columns, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(*every.columnNames, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(every.rowCount(), 2);
}

// Checks topRows with one key against the full sort cut by limit. Because ties are so common, the
// cut nearly always falls inside a group, where keeping the wrong tied rows would show.
TEST(QuerySortTest, TheFirstRowsAreTheFullSortsFirstRows) {
  std::mt19937_64 random(23);
  // Few distinct cells, so that nearly every row ties with many: case and
  // accent variants, texts without a collation key, keys past 24 bytes,
  // blanks; small numbers with misfits and blanks.
  const std::vector<std::string> words = {"pear", "Pear", "p\xC3\xA9" "ar", "apple", "", "  ", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "a long text that runs past the packed words", "a long text that runs past the packed wordz",
                                          "fig"};
  const std::vector<std::string> numbers = {"1", "2", "2.5", "-3", "x", "", "1e3"};
  for (const int64_t rowCount : {int64_t{1}, int64_t{300}, int64_t{40000}}) {
    std::vector<std::vector<std::string>> cells;
    for (int64_t r = 0; r < rowCount; ++r) {
      cells.push_back({words[random() % words.size()], numbers[random() % numbers.size()]});
    }
    QueryTable t = testing::queryTableOf({"word", "n"}, cells);
    testing::computeData(t.snapshot, 0);
    testing::computeData(t.snapshot, 1, ColumnType::number);
    const TextCollation collation(t.snapshot.locale);
    Rows all(static_cast<size_t>(rowCount));
    std::iota(all.begin(), all.end(), uint32_t{0});
    for (int round = 0; round < 12; ++round) {
      // The column changes every round and the direction every second one, while the list shape
      // goes by threes. Twelve rounds therefore meet every combination of column, direction and
      // shape once.
      const SortKey key{round % 2, (round / 2) % 2 == 0};
      const std::optional<Rows> rows = rowListOf(round, all, random);
      const RowList list = rows ? std::make_shared<const Rows>(*rows) : nullptr;
      for (const int64_t count : {int64_t{1}, int64_t{7}, int64_t{100}, rowCount + 3}) {
        QuerySnapshot full = t.snapshot;
        full.sorted.clear();
        const RowList sortedList = blockOn(QueryEngine::sortRows(list, {key}, full, collation));
        const RowList expected = QueryEngine::limit(sortedList, count, rowCount);
        // A separate copy, so topRows can't pick up the order that the full sort has just stored
        // in its own snapshot.
        QuerySnapshot cut = t.snapshot;
        cut.sorted.clear();
        const std::optional<RowList> first = blockOn(QueryEngine::topRows(list, {key}, count, cut, collation));
        ASSERT_TRUE(first.has_value()) << round;
        // A null result from limit stands for every row in file order, which is what all holds.
        EXPECT_EQ(**first, expected ? *expected : all)
            << rowCount << " rows, round " << round << ", first " << count;
      }
    }
  }
}


// Several keys of every kind cut at limits on both sides of the cut's group:
// the first rows must be the full sort's, ties by place in the list.
TEST(QuerySortTest, TheFirstRowsBySeveralKeysAreTheFullSortsFirstRows) {
  std::mt19937_64 random(31);
  const std::vector<std::string> words = {"pear", "Pear", "p\xC3\xA9" "ar", "apple", "", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "a long text that runs past the packed words",
                                          "a long text that runs past the packed wordz"};
  const std::vector<std::string> numbers = {"1", "2", "-3", "x", "", "1e3"};
  const std::vector<std::string> flags = {"true", "false", "", "maybe"};
  for (const int64_t rowCount : {int64_t{2}, int64_t{500}, int64_t{20000}}) {
    std::vector<std::vector<std::string>> cells;
    for (int64_t r = 0; r < rowCount; ++r) {
      // The fourth column draws from the first three words only, which differ just by case or
      // accent, and the fifth from three numbers. Both leave large groups for the later keys to
      // split.
      cells.push_back({words[random() % words.size()], numbers[random() % numbers.size()],
                       flags[random() % flags.size()], words[random() % 3], std::to_string(random() % 3), "",
                       testing::randomCell(random, testing::CellMix::date)});
    }
    QueryTable t = testing::queryTableOf({"word", "n", "flag", "short", "few", "none", "d"}, cells);
    testing::computeData(t.snapshot, 0);
    testing::computeData(t.snapshot, 1, ColumnType::number);
    testing::computeData(t.snapshot, 2, ColumnType::boolean);
    testing::computeData(t.snapshot, 3);
    testing::computeData(t.snapshot, 4, ColumnType::number);
    testing::computeData(t.snapshot, 5);
    testing::computeData(t.snapshot, 6, ColumnType::date);
    const TextCollation collation(t.snapshot.locale);
    Rows all(static_cast<size_t>(rowCount));
    std::iota(all.begin(), all.end(), uint32_t{0});
    for (int round = 0; round < 24; ++round) {
      std::vector<SortKey> keys;
      const size_t keyCount = 2 + random() % 3;
      // Column 7 has no data and orders nothing.
      for (size_t k = 0; k < keyCount; ++k) keys.push_back({static_cast<int64_t>(random() % 8), random() % 2 == 0});
      const std::optional<Rows> rows = rowListOf(round, all, random);
      const RowList list = rows ? std::make_shared<const Rows>(*rows) : nullptr;
      QuerySnapshot full = t.snapshot;
      full.sorted.clear();
      const RowList sortedList = blockOn(QueryEngine::sortRows(list, keys, full, collation));
      // Limits around the end of the first key's first group and of a
      // group in the middle, where the next keys decide.
      std::vector<int64_t> counts = {0, 1, 100, rowCount, rowCount + 3};
      // A first key on the column without data has no stored order to rank by, so such rounds keep
      // the fixed limits.
      if (full.sorted.count(keys.front().column) && !sortedList->empty()) {
        const std::vector<uint32_t> rank = QueryEngine::ranks(*full.sorted.at(keys.front().column),
                                                              keys.front().ascending, rowCount);
        for (const size_t from : {size_t{0}, sortedList->size() / 2}) {
          // Walks to the end of the group that holds this position. If the sorted rows rank 0, 0,
          // 0, 1, the walk from 0 stops at 3 and adds the limits 2, 3 and 4: one inside the group,
          // one at its edge and one into the next.
          size_t end = from;
          while (end < sortedList->size() && rank[(*sortedList)[end]] == rank[(*sortedList)[from]]) ++end;
          for (const int64_t step : {-1, 0, 1}) counts.push_back(std::max<int64_t>(static_cast<int64_t>(end) + step, 0));
        }
      }
      for (const int64_t count : counts) {
        // Every third round finds one key's sorted column at hand.
        QuerySnapshot cut = t.snapshot;
        cut.sorted.clear();
        // The order may be missing when the last key is the column without data, and at() would
        // then throw.
        if (round % 3 == 0 && full.sorted.count(keys.back().column)) {
          cut.sorted[keys.back().column] = full.sorted.at(keys.back().column);
        }
        const std::optional<RowList> first = blockOn(QueryEngine::topRows(list, keys, count, cut, collation));
        ASSERT_TRUE(first.has_value()) << round;
        // Cut by hand and not by limit, so the expected rows are always a real list, empty for a
        // count of 0. The minimum keeps the end iterator inside the list when the count exceeds
        // its size.
        const Rows expected(sortedList->begin(),
                            sortedList->begin() + std::min<int64_t>(count, static_cast<int64_t>(sortedList->size())));
        EXPECT_EQ(**first, expected) << rowCount << " rows, round " << round << ", first " << count;
      }
    }
  }
}

}  // namespace
}  // namespace tsr
