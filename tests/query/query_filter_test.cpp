#include "core/query/query_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/filter_predicates.h"
#include "tests/query/query_fixtures.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using QTest = QueryEngine::Test;
using Rows = std::vector<uint32_t>;
using C = Comparison;

// The plain model: each leaf's own view test applied to one row at a time,
// through the cell text the table gives, every member of every node judged.
class Naive {
 public:
  Naive(const QTest& test, const QuerySnapshot& snapshot, const TextCollation& collation)
      : snapshot_(snapshot), node_(compile(test, collation)) {}

  Rows filter(const std::optional<Rows>& rows) {
    Rows kept;
    auto judge = [&](uint32_t row) {
      if (passes(node_, row)) kept.push_back(row);
    };
    if (rows) {
      for (uint32_t row : *rows) judge(row);
    } else {
      for (int64_t row = 0; row < snapshot_.rowCount; ++row) judge(static_cast<uint32_t>(row));
    }
    return kept;
  }

 private:
  struct Node {
    int kind = 0;  // 0 leaf, 1 all, 2 any
    int64_t column = 0;
    const ColumnData* data = nullptr;
    std::optional<ViewEngine::Test> test;
    std::shared_ptr<ViewEngine::TextTest::Scratch> scratch = std::make_shared<ViewEngine::TextTest::Scratch>();
    std::vector<Node> members;
  };

  Node compile(const QTest& test, const TextCollation& collation) const {
    Node node;
    if (const auto* f = std::get_if<Filter>(&test.node)) {
      node.column = f->column;
      if (auto found = snapshot_.data.find(f->column); found != snapshot_.data.end()) {
        node.data = found->second.get();
        node.test = ViewEngine::makeTest(*f, *node.data, snapshot_.localeOrder, collation);
      }
      return node;
    }
    const bool all = std::holds_alternative<QTest::All>(test.node);
    node.kind = all ? 1 : 2;
    for (const QTest& m : all ? std::get<QTest::All>(test.node).members : std::get<QTest::Any>(test.node).members) {
      node.members.push_back(compile(m, collation));
    }
    return node;
  }

  bool passes(Node& node, uint32_t row) {
    if (node.kind == 1) {
      for (Node& m : node.members) {
        if (!passes(m, row)) return false;
      }
      return true;
    }
    if (node.kind == 2) {
      bool any = false;
      for (Node& m : node.members) any = passes(m, row) || any;
      return any;
    }
    if (!node.test) return false;
    if (const auto* keyed = node.test->keyed()) {
      const auto& keys = node.data->keys;
      return (*keyed)(row < keys.size() ? keys[row] : ColumnData::blankKey());
    }
    const std::string text = snapshot_.table.cell(row, node.column, snapshot_.overlay);
    return node.test->text()->matches(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()),
                                      snapshot_.table, true, *node.scratch);
  }

  const QuerySnapshot& snapshot_;
  Node node_;
};

Rows run(const QTest& test, const std::optional<Rows>& rows, const QuerySnapshot& snapshot,
         Executor& executor = ThreadPool::shared()) {
  RowList list = rows ? std::make_shared<const Rows>(*rows) : nullptr;
  return *blockOn(QueryEngine::filter(test, list, snapshot, TextCollation(snapshot.locale), executor));
}

QTest leaf(int64_t column, C comparison, std::string value, std::optional<std::string> second = std::nullopt) {
  return QTest::filter(Filter::condition(column, comparison, std::move(value), std::move(second)));
}

// Columns: text, number, date, boolean, and a short text of few values in
// many letter cases and forms.
const std::vector<std::string> kCities = {"Oslo", "oslo", "OSLO", "Z\xC3\xBCrich", "zu\xCC\x88rich", "Zurich",
                                          "",     "  ",   "Rome", "S\xC3\xA3o Paulo", "\xEF\xBC\xAF" "slo", "x\x01y"};

std::string cellFor(std::mt19937_64& random, int64_t column) {
  switch (column % 5) {
    case 0: return testing::randomCell(random, testing::CellMix::text);
    case 1: return testing::randomCell(random, testing::CellMix::number);
    case 2: return testing::randomCell(random, testing::CellMix::date);
    case 3: return testing::randomCell(random, testing::CellMix::boolean);
    default: return kCities[random() % kCities.size()];
  }
}

class RandomTables {
 public:
  explicit RandomTables(uint64_t seed) : random_(seed) {}

  QueryTable table(int64_t rowCount, bool edited) {
    std::vector<std::vector<std::string>> rows;
    for (int64_t r = 0; r < rowCount; ++r) {
      std::vector<std::string> row;
      for (int64_t c = 0; c < 5; ++c) row.push_back(cellFor(random_, c));
      rows.push_back(std::move(row));
    }
    cells_ = rows;
    QueryTable t = testing::queryTableOf({"t", "n", "d", "b", "city"}, rows);
    if (edited) {
      std::mt19937 edits(static_cast<uint32_t>(random_()));
      for (int i = 0; i < 6; ++i) testing::randomEdit(t.snapshot.overlay, t.snapshot.table, edits);
      t = withOverlay(t, t.snapshot.overlay);
    }
    const int64_t columns = t.snapshot.overlay.columnLimit(t.snapshot.table);
    for (int64_t c = 0; c < columns; ++c) {
      testing::computeData(t.snapshot, c);
      // Some columns end before the rows do, as data made before rows were added.
      if (random_() % 4 == 0 && t.snapshot.rowCount > 0) {
        ColumnData shorter = *t.snapshot.data[c];
        shorter.keys.resize(shorter.keys.size() - std::min<size_t>(shorter.keys.size(), 1 + random_() % 40));
        t.snapshot.data[c] = std::make_shared<const ColumnData>(std::move(shorter));
      }
    }
    return t;
  }

  // A random tree of at most `depth` levels below the root.
  QTest tree(const QueryTable& t, int depth) {
    const auto roll = random_() % 10;
    if (depth == 0 || roll < 3) return leafOf(t);
    if (roll < 5) return inList(t);
    std::vector<QTest> members;
    const size_t count = random_() % 12 == 0 ? 0 : 1 + random_() % 3;
    for (size_t i = 0; i < count; ++i) members.push_back(tree(t, depth - 1));
    return roll < 7 ? QTest::all(std::move(members)) : QTest::any(std::move(members));
  }

  // An in list on one column: equalities of its own cells in other letter
  // cases, of made-up texts and numbers, and the empty value.
  QTest inList(const QueryTable& t) {
    const int64_t column = columnOf(t);
    std::vector<QTest> members;
    const size_t count = 1 + random_() % 40;
    for (size_t i = 0; i < count; ++i) {
      std::string value = valueFor(t, column);
      if (random_() % 3 == 0) {
        for (char& ch : value) ch = static_cast<char>(random_() % 2 ? std::toupper(static_cast<unsigned char>(ch))
                                                                    : std::tolower(static_cast<unsigned char>(ch)));
      }
      members.push_back(leaf(column, C::equal, value));
    }
    return QTest::any(std::move(members));
  }

  std::optional<Rows> rows(int64_t rowCount) {
    switch (random_() % 3) {
      case 0: return std::nullopt;
      case 1: {
        Rows some;
        for (int64_t r = 0; r < rowCount; ++r) {
          if (random_() % 3) some.push_back(static_cast<uint32_t>(r));
        }
        return some;
      }
      default: {
        Rows all(static_cast<size_t>(rowCount));
        std::iota(all.begin(), all.end(), uint32_t{0});
        std::shuffle(all.begin(), all.end(), random_);
        all.resize(all.size() - all.size() / 4);
        return all;
      }
    }
  }

 private:
  static QueryTable withOverlay(QueryTable t, const Overlay& overlay) {
    t.snapshot.overlay = overlay;
    t.snapshot.rowCount = overlay.rowCount(t.snapshot.table);
    return t;
  }

  int64_t columnOf(const QueryTable& t) {
    return static_cast<int64_t>(random_() % static_cast<uint64_t>(std::max<int64_t>(t.columnCount(), 1)));
  }

  std::string valueFor(const QueryTable& t, int64_t column) {
    const auto roll = random_() % 8;
    if (roll == 0) return "";
    if (roll == 1) return testing::needles()[random_() % testing::needles().size()];
    if (roll == 2) return std::to_string(static_cast<int64_t>(random_() % 2000) - 1000);
    if (t.snapshot.rowCount == 0) return cellFor(random_, column);
    const auto row = static_cast<int64_t>(random_() % static_cast<uint64_t>(t.snapshot.rowCount));
    return t.snapshot.table.cell(row, column, t.snapshot.overlay);
  }

  QTest leafOf(const QueryTable& t) {
    const int64_t column = columnOf(t);
    const C comparison = kAllComparisons[random_() % kAllComparisons.size()];
    std::string value = valueFor(t, column);
    std::optional<std::string> second;
    if (comparison == C::between) {
      second = valueFor(t, column);
      if (random_() % 2 && second < value) std::swap(*second, value);
    }
    // Now and then a leaf as a condition can hold it but the grid never makes.
    if (random_() % 10 == 0) return QTest::filter(Filter(column, Filter::Condition{comparison, value, second}));
    return leaf(column, comparison, value, second);
  }

  std::mt19937_64 random_;
  std::vector<std::vector<std::string>> cells_;
};

struct Size {
  int64_t rows;
  int trees;
};

TEST(QueryFilterTest, RandomTreesAgreeWithThePlainModel) {
  RandomTables tables(3811);
  for (const Size size : {Size{0, 6}, Size{7, 40}, Size{300, 40}, Size{16384, 4}, Size{16385, 4}, Size{100000, 2}}) {
    for (bool edited : {false, true}) {
      const QueryTable t = tables.table(size.rows, edited);
      const TextCollation collation(t.snapshot.locale);
      for (int i = 0; i < size.trees; ++i) {
        const QTest test = tables.tree(t, 4);
        const std::optional<Rows> rows = tables.rows(t.snapshot.rowCount);
        Naive naive(test, t.snapshot, collation);
        const Rows expected = naive.filter(rows);
        EXPECT_EQ(run(test, rows, t.snapshot), expected)
            << size.rows << " rows, edited " << edited << ", tree " << i << ", rows " << (rows ? rows->size() : -1);
      }
    }
  }
}

// Each member of an in list wrapped so that the list is no longer one.
QTest memberByMember(const QTest& list) {
  std::vector<QTest> members;
  for (const QTest& m : std::get<QTest::Any>(list.node).members) members.push_back(QTest::all({m}));
  return QTest::any(std::move(members));
}

TEST(QueryFilterTest, AnInListInOnePassKeepsTheRowsOfItsMembers) {
  RandomTables tables(977);
  for (const int64_t rowCount : {int64_t{50}, int64_t{17000}}) {
    for (bool windows1252 : {false, true}) {
      QueryTable t = tables.table(rowCount, rowCount == 50);
      if (windows1252) {
        std::vector<std::vector<std::string>> cells;
        for (int64_t r = 0; r < rowCount; ++r) {
          cells.push_back({kCities[static_cast<size_t>(r) % kCities.size()], std::to_string(r % 97)});
        }
        t = testing::queryTableOf({"city", "n"}, cells, Overlay(), true);
        testing::computeData(t.snapshot, 0);
        testing::computeData(t.snapshot, 1);
      }
      const TextCollation collation(t.snapshot.locale);
      for (int i = 0; i < (rowCount > 1000 ? 8 : 30); ++i) {
        const QTest list = tables.inList(t);
        const std::optional<Rows> rows = tables.rows(t.snapshot.rowCount);
        const Rows fast = run(list, rows, t.snapshot);
        EXPECT_EQ(fast, run(memberByMember(list), rows, t.snapshot)) << "list " << i;
        Naive naive(list, t.snapshot, collation);
        EXPECT_EQ(fast, naive.filter(rows)) << "list " << i;
      }
    }
  }
}

TEST(QueryFilterTest, InListsOfKeysAndTexts) {
  // id, city, day
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < 40; ++r) {
    cells.push_back({r % 10 == 9 ? "" : (r % 10 == 8 ? "n/a?" : std::to_string(r)), kCities[r % kCities.size()],
                     "2024-03-0" + std::to_string(1 + r % 5) + (r % 2 ? "T10:00" : "")});
  }
  QueryTable t = testing::queryTableOf({"id", "city", "day"}, cells);
  testing::computeData(t.snapshot, 0, ColumnType::number);
  testing::computeData(t.snapshot, 1);
  testing::computeData(t.snapshot, 2, ColumnType::date);
  auto in = [](int64_t column, std::vector<std::string> values) {
    std::vector<QTest> members;
    for (auto& v : values) members.push_back(leaf(column, C::equal, v));
    return QTest::any(std::move(members));
  };
  struct Case {
    QTest test;
    Rows rows;
  };
  const std::vector<Case> cases = {
      // Overlapping and repeated keys, a value that does not read as a number
      // (compared as text), and the empty value (blank rows, not misfits).
      {in(0, {"3", "3", "12", "3.0", "n/A?", "1e1"}), {3, 8, 10, 12, 18, 28, 38}},
      {in(0, {"", "0"}), {0, 9, 19, 29, 39}},
      // Whole days of a date column, merged where they meet.
      {in(2, {"2024-03-02", "2024-03-02T10:00", "2024-03-03"}), {1, 2, 6, 7, 11, 12, 16, 17, 21, 22, 26, 27, 31, 32, 36, 37}},
      // Letter case folds for ASCII; a composed and a decomposed ü are one
      // text; a fullwidth O equals O in the locale's order; a control
      // character counts between ASCII texts.
      {in(1, {"OSLO", "zürich"}), {0, 1, 2, 3, 4, 10, 12, 13, 14, 15, 16, 22, 24, 25, 26, 27, 28, 34, 36, 37, 38, 39}},
      {in(1, {"xy", "rome"}), {8, 20, 32}},
      // Needles with other characters meet ASCII cells in the locale's order.
      {in(1, {"\xEF\xBC\xAF" "SLO", "\xEF\xAC\x81g"}), {0, 1, 2, 10, 12, 13, 14, 22, 24, 25, 26, 34, 36, 37, 38}},
      {in(1, {"x\x01Y", ""}), {6, 7, 11, 18, 19, 23, 30, 31, 35}},
  };
  for (const Case& c : cases) {
    const size_t at = static_cast<size_t>(&c - cases.data());
    EXPECT_EQ(run(c.test, std::nullopt, t.snapshot), c.rows) << "case " << at;
    EXPECT_EQ(run(memberByMember(c.test), std::nullopt, t.snapshot), c.rows) << "case " << at;
  }
}

TEST(QueryFilterTest, OrderJoinsAndTheEndsOfAColumn) {
  // note, price
  QueryTable t = testing::queryTableOf(
      {"note", "price"}, {{"a", "5"}, {"b", ""}, {"a", "7"}, {"c", "x"}, {"a", "5"}, {"b", "9"}});
  testing::computeData(t.snapshot, 0);
  testing::computeData(t.snapshot, 1, ColumnType::number);
  const QTest aOr5 = QTest::any({leaf(0, C::equal, "a"), leaf(1, C::equal, "5")});
  // A row both members keep comes once, at its place; a list keeps its order.
  EXPECT_EQ(run(aOr5, std::nullopt, t.snapshot), (Rows{0, 2, 4}));
  EXPECT_EQ(run(aOr5, Rows{4, 3, 2, 1, 0}, t.snapshot), (Rows{4, 2, 0}));
  EXPECT_EQ(run(QTest::all({leaf(0, C::equal, "a"), leaf(1, C::greater, "5")}), Rows{5, 4, 2, 0}, t.snapshot), (Rows{2}));
  EXPECT_EQ(run(QTest::all({}), Rows{3, 1}, t.snapshot), (Rows{3, 1}));
  EXPECT_EQ(run(QTest::all({}), std::nullopt, t.snapshot), (Rows{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(run(QTest::any({}), std::nullopt, t.snapshot).empty());
  // No column data: no row.
  EXPECT_TRUE(run(leaf(2, C::isEmpty, ""), std::nullopt, t.snapshot).empty());

  // Rows past the end of the keys read as blank.
  ColumnData shorter = *t.snapshot.data.at(1);
  shorter.keys.resize(3);
  t.snapshot.data[1] = std::make_shared<const ColumnData>(shorter);
  EXPECT_EQ(run(leaf(1, C::isEmpty, ""), std::nullopt, t.snapshot), (Rows{1, 3, 4, 5}));
  EXPECT_EQ(run(QTest::any({leaf(1, C::equal, "5"), leaf(1, C::isEmpty, "")}), std::nullopt, t.snapshot),
            (Rows{0, 1, 3, 4, 5}));

  // A source without rows.
  QueryTable none = testing::queryTableOf({"note"}, {});
  testing::computeData(none.snapshot, 0);
  EXPECT_TRUE(run(leaf(0, C::notEqual, "a"), std::nullopt, none.snapshot).empty());
}

// An executor that runs jobs only when told and cancels a task at its n-th
// job: the first job starts the filter, later ones are chunk helpers.
class CancellingPool final : public Executor {
 public:
  explicit CancellingPool(size_t cancelAt) : cancelAt_(cancelAt) {}
  void enqueue(std::function<void()> job) override {
    if (++jobs_ == cancelAt_) token.cancel();
    pool_.enqueue(std::move(job));
  }
  int concurrency() const override { return 4; }
  size_t runAll() { return pool_.runAll(); }
  size_t jobs() const { return jobs_; }

  CancelToken token;

 private:
  size_t cancelAt_;
  size_t jobs_ = 0;
  ManualPool pool_{4};
};

TEST(QueryFilterTest, ACancelledFilterEndsEarly) {
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < 40000; ++r) cells.push_back({r % 2 ? "keep" : "drop", std::to_string(r)});
  QueryTable t = testing::queryTableOf({"word", "n"}, cells);
  testing::computeData(t.snapshot, 0);
  testing::computeData(t.snapshot, 1);
  const QTest test = QTest::all({leaf(0, C::equal, "keep"), leaf(1, C::less, "30000")});
  const TextCollation collation(t.snapshot.locale);

  // 0: never; 1: before it starts; 2: at the first chunk helper.
  for (const int when : {0, 1, 2}) {
    CancellingPool pool(when == 2 ? 2 : 0);
    const Task<RowList> filtering = QueryEngine::filter(test, nullptr, t.snapshot, collation, pool);
    pool.token = filtering.token();
    if (when == 1) filtering.cancel();
    pool.runAll();
    ASSERT_TRUE(filtering.isReady());
    const Rows kept = *filtering.result();
    // With one processor the map has no helper, and nothing cancels.
    if (when == 0 || (when == 2 && pool.jobs() < 2)) {
      EXPECT_EQ(kept.size(), 15000u);
    } else {
      // Before it starts, or at the first chunk of its first member: no
      // chunk is filtered, and the second member is never reached.
      EXPECT_TRUE(kept.empty()) << when;
    }
  }
}

}  // namespace
}  // namespace tsr
