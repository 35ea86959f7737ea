/*
 * Checks the sorting code behind column views against simpler models. At the bottom are sorts of
 * 64-bit keys with row numbers, the digit histogram and the mapping from doubles to sortable bits.
 * On top of them sortedColumn splits a column into ordered rows, misfits and blanks, and
 * ViewEngine::rows reads that back in either direction, with or without a row mask. Ties keep
 * their row order in both directions, and much of the data is built to tie. Larger inputs compare
 * work spread over threads with a single thread or a plain walk.
 */
#include "core/view/key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tsr {
namespace {

using ViewEngine::sortBits;

// Sorts by the key alone and relies on stable_sort to keep tied rows in input order. Both vectors
// need the same length; they arrive as copies and are overwritten with the result.
std::pair<std::vector<uint64_t>, std::vector<uint32_t>> referenceSort(std::vector<uint64_t> keys,
                                                                      std::vector<uint32_t> rows) {
  std::vector<std::pair<uint64_t, uint32_t>> pairs;
  for (size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(keys[i], rows[i]);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < pairs.size(); ++i) std::tie(keys[i], rows[i]) = pairs[i];
  return {keys, rows};
}

// Keys drawn so that whole 16-bit digits repeat or vary, and many keys tie.
std::vector<uint64_t> drawnKeys(size_t n, uint64_t varying, std::mt19937_64& random) {
  std::vector<uint64_t> keys(n);
  // The mask decides which bits vary, and the constant puts at least 0x0123 in the top digit. With
  // the mask 0xF the keys run from 0x0123000000000000 to 0x012300000000000F: 16 values, so 5000
  // keys hold ties of about 312.
  for (auto& key : keys) key = (random() & varying) | 0x0123000000000000ULL;
  return keys;
}

TEST(KeySortTest, MatchesAStableSortOfPairs) {
  struct Case {
    size_t n;
    uint64_t varying;  // the bits that differ between keys
  };
  // Sizes 2047 to 2049 lie around the switch from the comparison path to the radix path. The masks
  // leave some 16-bit digits the same in all keys, where a pass has nothing to reorder but must
  // not lose the order reached so far.
  const std::array<Case, 9> cases = {{
      {0, ~0ULL},
      {1, ~0ULL},
      {2, ~0ULL},
      {2047, 0xFF00FF},
      {2048, 0xFF00FF},
      {2049, ~0ULL},
      {5000, 0x000000000000000F},  // only digit 0 differs, with many ties
      {5000, 0x00000FFF00000000},  // only digit 2 differs
      {300000, 0xF0F0F0F0F0F0F0F0},  // large enough for blocks on several threads
  }};
  std::mt19937_64 random(7);
  ThreadPool fourThreads(4);
  for (const Case& c : cases) {
    auto keys = drawnKeys(c.n, c.varying, random);
    std::vector<uint32_t> rows(c.n);
    // Random row numbers instead of 0, 1, 2 show that ties follow input order: a sort that put the
    // smaller row first among equal keys would fail.
    for (auto& row : rows) row = static_cast<uint32_t>(random());
    const auto expected = referenceSort(keys, rows);
    for (Executor* executor : {static_cast<Executor*>(&ThreadPool::shared()),
                               static_cast<Executor*>(&fourThreads)}) {
      // Sorting works in place, so each executor gets fresh copies; otherwise the second would be
      // given sorted input.
      auto sortedKeys = keys;
      auto sortedRows = rows;
      ViewEngine::sort(sortedKeys, sortedRows, *executor);
      EXPECT_EQ(sortedKeys, expected.first) << c.n;
      EXPECT_EQ(sortedRows, expected.second) << c.n;
    }
  }
}

// Leaving the last element out of a stable sort must not change the order of the others, so the
// two results can be compared row by row.
TEST(KeySortTest, BothSidesOfTheRadixThresholdAgree) {
  // The first 2047 of 2048 keys: the comparison path and the radix path
  // must place the shared rows alike.
  std::mt19937_64 random(11);
  // Digits 0 and 2 vary while 1 and 3 stay the same, so the radix path meets both kinds.
  auto keys = drawnKeys(2048, 0xFFFF0000FFFF, random);
  std::vector<uint32_t> rows(2048);
  std::iota(rows.begin(), rows.end(), 0u);
  std::vector<uint64_t> shortKeys(keys.begin(), keys.end() - 1);
  std::vector<uint32_t> shortRows(rows.begin(), rows.end() - 1);
  ViewEngine::sort(keys, rows);
  ViewEngine::sort(shortKeys, shortRows);
  std::vector<uint32_t> withoutLast;
  // Row 2047 is the one the shorter input lacks; without it the long result must equal the short
  // one.
  for (uint32_t row : rows)
    if (row != 2047) withoutLast.push_back(row);
  EXPECT_EQ(withoutLast, shortRows);
}

// The histogram holds four tables of 65536 counters in a row, so value v of digit d is at d *
// 65536 + v, with digit 0 the lowest 16 bits. The first key, 0x0001000200030004, counts at 4,
// 65536 + 3, 2 * 65536 + 2 and 3 * 65536 + 1.
TEST(KeySortTest, HistogramCountsEveryDigit) {
  const std::vector<uint64_t> keys = {0x0001000200030004ULL, 0x0001000200030005ULL, 0xFFFF000000000004ULL};
  const auto counts = ViewEngine::radixHistogram(keys);
  ASSERT_EQ(counts.size(), 262144u);
  EXPECT_EQ(counts[4], 2);
  EXPECT_EQ(counts[5], 1);
  EXPECT_EQ(counts[65536 + 3], 2);
  EXPECT_EQ(counts[2 * 65536 + 2], 2);
  EXPECT_EQ(counts[3 * 65536 + 0xFFFF], 1);
  // Each key adds one count to each digit's table, so each table sums to the three keys.
  for (int d = 0; d < 4; ++d)
    EXPECT_EQ(std::accumulate(counts.begin() + 65536 * d, counts.begin() + 65536 * (d + 1), int64_t{0}), 3);
}

// Unsigned order of the bits must match numeric order. The raw bits of a double would not do: the
// sign bit puts negative numbers above positive ones, and -0.0 and 0.0 differ, which would split
// one group of ties in two.
TEST(KeySortTest, SortBitsFollowNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 9> ascending = {-inf, -1e300, -2.5, -std::numeric_limits<double>::denorm_min(),
                                           0.0, 1e-300, 1.0, 1e300, inf};
  for (size_t i = 1; i < ascending.size(); ++i)
    EXPECT_LT(sortBits(ascending[i - 1]), sortBits(ascending[i])) << i;
  EXPECT_EQ(sortBits(-0.0), sortBits(0.0));
}

// Sets just the keys and leaves the type info at its default.
ColumnData keyed(std::vector<double> keys) {
  ColumnData data;
  data.keys = std::move(keys);
  return data;
}

// Eleven keys for 13 rows cover the three places a row can go. Misfits and blanks follow the
// values in both directions, and descending order reverses the groups but not the rows inside one:
// the zeros stay 3, 4.
TEST(SortedColumnTest, PlacesValuesMisfitsAndBlanks) {
  const double blank = ColumnData::blankKey(), misfit = ColumnData::misfitKey();
  // A NaN that is not the misfit key, built from its bits. Row 9 shows that it counts as a blank.
  const double otherNaN = std::bit_cast<double>(uint64_t{0x7FF0000000000001});
  const double inf = std::numeric_limits<double>::infinity();
  const auto column = ViewEngine::sortedColumn(
      keyed({3, -1, 2, -0.0, 0, blank, misfit, inf, -inf, otherNaN, misfit}), 13);
  EXPECT_EQ(column.order, (std::vector<uint32_t>{8, 1, 3, 4, 2, 0, 7}));
  // The one false belongs to row 4, whose 0 ties with the -0.0 of row 3.
  EXPECT_EQ(column.startsGroup, (std::vector<bool>{true, true, true, false, true, true, true}));
  EXPECT_EQ(column.misfits, (std::vector<uint32_t>{6, 10}));
  EXPECT_EQ(column.blanks, (std::vector<uint32_t>{5, 9, 11, 12}));  // and the rows past the keys

  EXPECT_EQ(ViewEngine::rows(column, true),
            (std::vector<uint32_t>{8, 1, 3, 4, 2, 0, 7, 6, 10, 5, 9, 11, 12}));
  EXPECT_EQ(ViewEngine::rows(column, false),
            (std::vector<uint32_t>{7, 0, 2, 3, 4, 1, 8, 6, 10, 5, 9, 11, 12}));
}

// The row count is the limit, not the number of keys: with two rows the third key is ignored. The
// reverse case, no keys for three rows, gives three blanks.
TEST(SortedColumnTest, KeysPastTheRowCountAreLeftOut) {
  const auto column = ViewEngine::sortedColumn(keyed({5, 1, 3}), 2);
  EXPECT_EQ(column.order, (std::vector<uint32_t>{1, 0}));
  EXPECT_TRUE(column.blanks.empty());
  EXPECT_EQ(ViewEngine::sortedColumn(keyed({}), 3).blanks, (std::vector<uint32_t>{0, 1, 2}));
}

// Reading the ascending order backwards would give 2, 1, 0; the expected 2, 0, 1 needs the groups
// to be walked backwards and their rows forwards.
TEST(SortedColumnTest, DescendingKeepsTiesInRowOrder) {
  const auto column = ViewEngine::sortedColumn(keyed({5, 5, 7}), 3);
  EXPECT_EQ(ViewEngine::rows(column, true), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(ViewEngine::rows(column, false), (std::vector<uint32_t>{2, 0, 1}));
}

// rows(of:) against a plain model: sort (value, row) pairs, reverse the
// values but not the rows, then misfits and blanks, all under the mask.
TEST(SortedColumnTest, RowsMatchAPlainModel) {
  std::mt19937_64 random(3);
  const std::array<double, 6> values = {-0.0, 0.0, 1.5, -7, ColumnData::blankKey(), ColumnData::misfitKey()};
  for (size_t n : {0u, 1u, 10u, 3000u}) {
    std::vector<double> keys(n);
    // About two thirds of the keys come from the short list, zeros of both signs and both special
    // keys included; the rest are whole numbers from -25 to 24, so ties are common.
    for (auto& key : keys) key = random() % 3 ? values[random() % values.size()] : double(random() % 50) - 25;
    // The mask may be empty, shorter than the keys or one longer. A row past its end counts as not
    // kept, as the lambda below spells out.
    std::vector<bool> mask(random() % (n + 2));
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = random() % 2;
    // Up to two rows lie past the keys and belong to the blanks.
    const int64_t rowCount = static_cast<int64_t>(n + random() % 3);
    const auto column = ViewEngine::sortedColumn(keyed(keys), rowCount);

    for (bool ascending : {true, false}) {
      // The null pointer needs a type, since the braced list in the loop takes its element type
      // from its members.
      const std::vector<bool>* noMask = nullptr;
      for (const std::vector<bool>* kept : {noMask, static_cast<const std::vector<bool>*>(&mask)}) {
        auto passes = [kept](uint32_t row) { return !kept || (row < kept->size() && (*kept)[row]); };
        std::vector<std::pair<double, uint32_t>> valued;
        std::vector<uint32_t> misfits, blanks;
        for (uint32_t row = 0; row < rowCount; ++row) {
          const double key = row < keys.size() ? keys[row] : ColumnData::blankKey();
          if (!passes(row)) continue;
          // NaN keys have to leave before the sort, as comparing them would break the ordering
          // std::sort requires.
          if (!std::isnan(key)) valued.emplace_back(key == 0 ? 0.0 : key, row);
          else (ColumnData::isMisfitKey(key) ? misfits : blanks).push_back(row);
        }
        // The row number settles ties in both directions, so no two entries compare equal and an
        // unstable sort is enough.
        std::sort(valued.begin(), valued.end(), [ascending](const auto& a, const auto& b) {
          if (a.first != b.first) return ascending ? a.first < b.first : a.first > b.first;
          return a.second < b.second;
        });
        std::vector<uint32_t> expected;
        for (const auto& entry : valued) expected.push_back(entry.second);
        expected.insert(expected.end(), misfits.begin(), misfits.end());
        expected.insert(expected.end(), blanks.begin(), blanks.end());
        EXPECT_EQ(ViewEngine::rows(column, ascending, kept), expected)
            << n << (ascending ? " ascending" : " descending") << (kept ? " masked" : "");
      }
    }
  }
}

// The descending order without a mask is placed in blocks on the executor;
// groups of equal keys may span blocks, fill one, or be the whole column.
// The masked walk, one group at a time, is the reference.
TEST(SortedColumnTest, DescendingInBlocksMatchesTheGroupWalk) {
  std::mt19937_64 random(11);
  const size_t n = 300'000;  // several blocks
  struct Shape {
    const char* name;
    std::function<double(size_t)> key;
  };
  // The multiplier 7 shares no factor with 300007, so the third shape repeats no value. The last
  // one has runs of 70000 equal keys and a final run of 20000.
  const std::vector<Shape> shapes{
      {"few values", [&](size_t) { return double(random() % 40); }},
      {"one value", [](size_t) { return 4.0; }},
      {"every value once", [](size_t i) { return double(i * 7 % 300'007); }},
      {"long runs", [](size_t i) { return double(i / 70'000); }},
  };
  // Long enough for the three rows past the keys, so this mask drops nothing and merely selects
  // the masked walk.
  const std::vector<bool> everyRow(n + 5, true);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<double> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = shape.key(i);
    keys[17] = ColumnData::blankKey();
    keys[n / 2] = ColumnData::misfitKey();
    SortedColumn column = ViewEngine::sortedColumn(keyed(keys), static_cast<int64_t>(n + 3));
    // The blank and the misfit leave 299998 of the 300000 keys in the order. The assertion guards
    // that length: on a short column the comparison would say little about blocks.
    ASSERT_GT(column.order.size(), size_t{1} << 17);
    EXPECT_EQ(ViewEngine::rows(column, false, nullptr, ThreadPool::shared()),
              ViewEngine::rows(column, false, &everyRow));
    // Flags that stop short: the rest of the order is one group.
    column.startsGroup.resize(column.order.size() / 3);
    // There are now 99999 flags for 299998 rows, and both walks have to treat the unflagged rest
    // alike.
    EXPECT_EQ(ViewEngine::rows(column, false, nullptr, ThreadPool::shared()),
              ViewEngine::rows(column, false, &everyRow));
  }
}

// Built in blocks on the pool's threads or on the calling thread alone, a
// column is the same: the count pass, the fill and the group flags place
// every row where one pass would.
TEST(SortedColumnTest, BlocksOnThreadsBuildTheOneThreadColumn) {
  std::mt19937_64 random(29);
  const size_t n = 700'003;  // blocks of the flags and of the fill on several threads
  std::vector<double> keys(n - 11);  // rows past the keys are blank
  for (auto& key : keys) {
    const uint64_t draw = random() % 100;
    // About 5 in 100 rows are blank and 3 in 100 misfits. The others share 5000 values in steps of
    // a quarter, which a double holds exactly, so a value has some 130 rows and its ties reach
    // across blocks.
    key = draw < 5 ? ColumnData::blankKey() : draw < 8 ? ColumnData::misfitKey() : double(random() % 5000) / 4;
  }
  ManualPool oneThread(1);
  const SortedColumn alone = ViewEngine::sortedColumn(keyed(keys), static_cast<int64_t>(n), oneThread);
  const SortedColumn spread = ViewEngine::sortedColumn(keyed(keys), static_cast<int64_t>(n), ThreadPool::shared());
  EXPECT_EQ(spread.order, alone.order);
  EXPECT_EQ(spread.startsGroup, alone.startsGroup);
  EXPECT_EQ(spread.misfits, alone.misfits);
  EXPECT_EQ(spread.blanks, alone.blanks);
  for (bool ascending : {true, false}) {
    // Reads the two columns back with their own executors, so the placing of rows is compared as
    // well as the building.
    EXPECT_EQ(ViewEngine::rows(spread, ascending, nullptr, ThreadPool::shared()),
              ViewEngine::rows(alone, ascending, nullptr, oneThread));
  }
  // Flags filled in blocks equal the flags of one loop.
  const auto pattern = [](size_t i) { return (i * 2654435761u) % 7 < 3; };
  // The callback sets the flags from lower up to but not including upper. A vector<bool> packs its
  // flags into words, where two writers of one word could undo each other; such a loss would show
  // in the comparison below.
  const std::vector<bool> flags = ViewEngine::flagsInBlocks(
      n, [&](size_t lower, size_t upper, std::vector<bool>& out) {
        for (size_t i = lower; i < upper; ++i) out[i] = pattern(i);
      });
  std::vector<bool> expected(n);
  for (size_t i = 0; i < n; ++i) expected[i] = pattern(i);
  EXPECT_EQ(flags, expected);
}

// The sizes include the steps around 32, and the shapes include long rising and falling stretches.
// Shape 3 falls with ties: turning such a stretch round as a whole would also reverse the equal
// items.
TEST(MergeSortTest, StableUnderTotalOrders) {
  std::mt19937_64 random(5);
  for (size_t n : {0u, 1u, 2u, 31u, 32u, 33u, 100u, 1000u, 40000u}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<std::pair<int, int>> items(n);
      for (size_t i = 0; i < n; ++i) {
        const int value = shape == 0   ? static_cast<int>(random() % 10)
                          : shape == 1 ? static_cast<int>(i / 7)                // runs rising
                          : shape == 2 ? static_cast<int>(n - i)                // strictly falling
                                       : static_cast<int>((n - i) / 5 % 3);     // falling with ties
        // The second number is the starting position. The comparison ignores it, but the equality
        // check does not, so swapped ties are noticed.
        items[i] = {value, static_cast<int>(i)};
      }
      auto expected = items;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      mergeSort(items, [](const auto& a, const auto& b) { return a.first < b.first; });
      EXPECT_EQ(items, expected) << n << " shape " << shape;
    }
  }
}

// A comparison that contradicts itself may give any order, but no index may be lost, doubled or
// read out of range. std::sort makes no such promise for it.
TEST(MergeSortTest, ARandomComparisonStillGivesAPermutation) {
  std::mt19937_64 random(9);
  for (size_t n : {5u, 64u, 1000u, 50000u}) {
    std::vector<int64_t> indices(n);
    std::iota(indices.begin(), indices.end(), 0);
    ViewEngine::sortIndices(indices, [&random](int64_t, int64_t) { return random() % 2 == 0; });
    std::vector<int64_t> sorted = indices;
    // Sorted by value, the indices must be 0 to n - 1 again.
    std::sort(sorted.begin(), sorted.end());
    std::vector<int64_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(sorted, all) << n;
  }
}

TEST(ComparisonSortsTest, KeyOrderIndicesAndDistinct) {
  // Returns positions, not keys: the 0 is at position 3, the 1s at 1 and 4, the 5s at 0 and 2.
  EXPECT_EQ(ViewEngine::keyOrder({5, 1, 5, 0, 1}), (std::vector<int64_t>{3, 1, 4, 0, 2}));
  // Place i of the result takes the element at order[i], so a leading 2 brings 12 to the front.
  EXPECT_EQ(ViewEngine::permuted(std::vector<uint32_t>{10, 11, 12}, {2, 0, 1}),
            (std::vector<uint32_t>{12, 10, 11}));

  const std::vector<int> texts = {3, 1, 3, 2, 1};
  // The range leaves out its upper end: positions 1 to 4 are sorted and position 0 stays out. The
  // equal texts at 1 and 4 keep their order.
  EXPECT_EQ(ViewEngine::sortedIndices(1, 5, [&](int64_t a, int64_t b) { return texts[a] < texts[b]; }),
            (std::vector<int64_t>{1, 4, 3, 2}));
  EXPECT_TRUE(ViewEngine::sortedIndices(3, 3, [](int64_t, int64_t) { return true; }).empty());

  // The second number sorts downwards and the third settles ties upwards: "d" (5, 1) comes before
  // "a" (5, 9), which also shows that the text does not decide.
  std::vector<ViewEngine::DistinctEntry> entries = {
      {"b", 2, 7}, {"a", 5, 9}, {"c", 2, 3}, {"d", 5, 1}, {"e", 1, 0}};
  ViewEngine::sortDistinct(entries);
  std::vector<std::string> order;
  for (const auto& entry : entries) order.push_back(entry.text);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "a", "c", "b", "e"}));
}

}  // namespace
}  // namespace tsr
