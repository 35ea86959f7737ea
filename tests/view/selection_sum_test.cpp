/*
 * Checks sums over selected cells of number columns. The tests fill a ColumnDataMap by hand and go
 * through sumOf, which computes each sum both directly and as a task on an executor and expects
 * identical bits from the two. A sum's value is its total plus its compensation, so exact checks
 * add them; the other fields describe the infinities, decimals and percent columns met on the way.
 */
#include "core/view/selection_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

using ViewEngine::Chunk;
using ViewEngine::Sum;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::shared_ptr<const ColumnData> numbers(std::vector<double> keys, std::vector<uint8_t> decimals = {},
                                          bool percent = false) {
  ColumnData data;
  data.info = ColumnTypeInfo(ColumnType::number, std::nullopt, false);
  data.keys = std::move(keys);
  // The keys have already been moved, so the default of one zero per key must take its size from
  // data.keys.
  data.decimals = decimals.empty() ? std::vector<uint8_t>(data.keys.size(), 0) : std::move(decimals);
  data.percent = percent;
  return std::make_shared<const ColumnData>(std::move(data));
}

Sum sumOf(const ColumnDataMap& data, std::vector<int64_t> columns, Chunk range,
          std::optional<std::vector<uint32_t>> rows = std::nullopt, Executor& executor = ThreadPool::shared()) {
  // With a row list the range counts places in the list; without one it counts rows of the data.
  const Sum now = ViewEngine::sumNow(rows ? &*rows : nullptr, range, columns, data);
  // blockOn finishes within this statement, so the temporary table and overlay outlive the task.
  // Both are empty: the sum comes from the column data alone.
  const Sum later = blockOn(ViewEngine::sum(CSVTable(), Overlay(), rows, range, columns, data, executor));
  // Bits are compared because == would treat 0.0 and -0.0 as equal.
  EXPECT_EQ(std::bit_cast<uint64_t>(now.total), std::bit_cast<uint64_t>(later.total));
  EXPECT_EQ(std::bit_cast<uint64_t>(now.compensation), std::bit_cast<uint64_t>(later.compensation));
  EXPECT_EQ(now, later);
  return later;
}

TEST(SelectionSumTest, NumbersFlagsAndDecimals) {
  const double nan = ColumnData::misfitKey();
  ColumnDataMap data;
  data[0] = numbers({1, 2, nan, ColumnData::blankKey()});
  data[1] = numbers({1e16, 1, -1e16});
  data[2] = numbers({kInf, 5, -kInf}, {0, 0, 0});
  data[3] = numbers({1.5, 2.25}, {1, 2}, true);
  data[4] = numbers({3, 4});
  ColumnData text = *numbers({7, 8});
  text.info = ColumnTypeInfo(ColumnType::text, std::nullopt, false);
  data[5] = std::make_shared<const ColumnData>(text);
  data[6] = nullptr;

  Sum s = sumOf(data, {0}, {0, 4});
  EXPECT_EQ(s.numbers, 2);
  EXPECT_EQ(s.total + s.compensation, 3);
  EXPECT_TRUE(s.plain);

  // Near 1e16 doubles lie 2 apart, so 1e16 + 1 rounds back to 1e16 and a plain sum would end at 0;
  // the compensation keeps the lost 1.
  s = sumOf(data, {1}, {0, 3});
  EXPECT_EQ(s.total + s.compensation, 1);

  // Infinities are counted and flagged but kept out of the total: adding both would give NaN,
  // whereas here the 5 remains.
  s = sumOf(data, {2}, {0, 1});
  EXPECT_TRUE(s.positive);
  EXPECT_FALSE(s.negative);
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.numbers, 1);
  s = sumOf(data, {2}, {0, 3});
  EXPECT_TRUE(s.positive && s.negative);
  EXPECT_EQ(s.numbers, 3);
  EXPECT_EQ(s.total, 5);

  s = sumOf(data, {3}, {0, 2});
  EXPECT_EQ(s.decimals, 2);
  EXPECT_FALSE(s.plain);
  // One column without percent is enough to make the sum plain.
  EXPECT_TRUE(sumOf(data, {3, 4}, {0, 2}).plain);

  // No data, or not a number column: nothing.
  EXPECT_EQ(sumOf(data, {5, 6, 9}, {0, 2}), Sum());
  EXPECT_EQ(sumOf(data, {0}, {2, 2}), Sum());
}

TEST(SelectionSumTest, RangesPastTheRowListOrTheDataAreClamped) {
  ColumnDataMap data;
  ColumnData d = *numbers({1, 2, 4, 8});
  d.decimals.resize(2);  // shorter than its keys: the rest count no decimals
  d.decimals[1] = 3;
  data[0] = std::make_shared<const ColumnData>(d);
  const std::vector<uint32_t> list = {3, 1};
  // The range shrinks to the list's two places, rows 3 and 1: 8 + 2 = 10. Row 1 gives the 3
  // decimals; row 3 has no entry.
  Sum s = sumOf(data, {0}, {-5, 1000}, list);
  EXPECT_EQ(s.numbers, 2);
  EXPECT_EQ(s.total + s.compensation, 10);
  EXPECT_EQ(s.decimals, 3);
  s = sumOf(data, {0}, {2, 900});
  EXPECT_EQ(s.total + s.compensation, 12);
  EXPECT_EQ(s.decimals, 0);
  EXPECT_EQ(sumOf(data, {0}, {7, 3}, list), Sum());
}

// Random numbers of every size over many chunks: one thread and every
// thread give the same bits, and the compensated sum is as near the exact
// one as a double can hold.
TEST(SelectionSumTest, TheSameBitsOnOneThreadAndOnMany) {
  std::mt19937_64 random(15);
  const size_t n = 100000;
  std::vector<double> keys(n);
  std::vector<uint8_t> decimals(n);
  long double exact = 0;
  std::vector<uint32_t> rows;
  for (size_t i = 0; i < n; ++i) {
    const double magnitude = std::pow(10.0, static_cast<double>(random() % 33) - 16);
    keys[i] = (static_cast<double>(random() % 2000000) / 1000000.0 - 1.0) * magnitude;
    decimals[i] = static_cast<uint8_t>(random() % 9);
    if (random() % 50 == 0) keys[i] = ColumnData::blankKey();
    // Leaves out every third row, so a place in the list and a row number soon differ.
    if (i % 3 != 1) rows.push_back(static_cast<uint32_t>(i));
  }
  for (uint32_t row : rows) {
    if (!std::isnan(keys[row])) exact += keys[row];
  }
  ColumnDataMap data;
  data[0] = numbers(keys, decimals);
  data[2] = numbers(keys, decimals, true);
  ThreadPool one(1);
  const Chunk range{0, static_cast<int64_t>(rows.size())};
  const Sum many = sumOf(data, {0}, range, rows);
  const Sum alone = sumOf(data, {0}, range, rows, one);
  EXPECT_EQ(std::bit_cast<uint64_t>(many.total), std::bit_cast<uint64_t>(alone.total));
  EXPECT_EQ(std::bit_cast<uint64_t>(many.compensation), std::bit_cast<uint64_t>(alone.compensation));
  EXPECT_EQ(many, alone);
  EXPECT_NEAR(static_cast<double>(exact), many.total + many.compensation, 1e-15 * 1e16);
  EXPECT_EQ(many.decimals, 8);
  const Sum both = sumOf(data, {0, 2}, range, rows);
  EXPECT_EQ(both.numbers, 2 * many.numbers);
  EXPECT_TRUE(both.plain);
}

}  // namespace
}  // namespace tsr
