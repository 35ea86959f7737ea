/*
 * Checks countValues, which lists the distinct texts of a column that are not blank, with their
 * counts and in first-seen order, or gives nothing when there are more than a limit allows. A
 * plain single pass, referenceCount, applies the same rules. Fixed cases hold the reference to a
 * written list and then countValues to that list, whole and in chunks, on the caller alone and on
 * a thread pool. Random tables compare the two directly. Edits go into a table's overlay, and its
 * row count must be renewed before it is counted.
 */
#include "core/tabs/value_counts.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/drafts/edit.h"
#include "core/foundation/thread_pool.h"
#include "core/foundation/utf8.h"
#include "support/overlay_fixtures.h"
#include "support/view_fixtures.h"
#include "tests/query/query_fixtures.h"

namespace tsr {
namespace {

using Counted = std::optional<std::vector<ValueCount>>;
using testing::nfc;
using testing::queryTableOf;

// The count in its plainest form: one pass over QueryTable::cell, blanks
// found through ICU's UTF-16 side, values told apart by their NFC form.
Counted referenceCount(const QueryTable& table, int64_t column, int64_t limit) {
  // The values stay in first-seen order, while the map below leads from an NFC form to its index
  // here. A column with nothing to count returns an empty list, which differs from the nullopt of
  // a column over the limit.
  std::vector<ValueCount> values;
  std::map<std::string, size_t> positions;
  for (int64_t row = 0; row < table.rowCount(); ++row) {
    const std::string text = table.cell(row, column);
    const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
    bool blank = true;
    // Steps by whole code points, so a surrogate pair is read once. An empty text never enters the
    // loop and stays blank.
    for (int32_t at = 0; at < wide.length() && blank; at = wide.moveIndex32(at, 1)) {
      blank = u_isUWhiteSpace(wide.char32At(at));
    }
    // Blanks leave before the limit is looked at, so a limit of 0 over nothing but blanks still
    // gives an empty list.
    if (blank) continue;
    const std::string key = nfc(text);
    // A known value is counted before the limit check. With 50 values and a limit of 50, a repeat
    // of "v3" raises its count and does not overflow.
    if (auto it = positions.find(key); it != positions.end()) {
      ++values[it->second].count;
      continue;
    }
    // Tested before adding: at a limit of 3 the fourth distinct value finds three in the list and
    // ends the count, whatever rows remain.
    if (static_cast<int64_t>(values.size()) >= limit) return std::nullopt;
    positions.emplace(key, values.size());
    // Keeps the text as it was first met and not its NFC form, so the first spelling is the one
    // reported.
    values.push_back(ValueCount{text, 1});
  }
  return values;
}

// A one-column table of the cells, under the header "v".
QueryTable columnOf(const std::vector<std::string>& cells, bool windows1252 = false) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& cell : cells) rows.push_back({cell});
  return queryTableOf({"v"}, rows, Overlay(), windows1252);
}

void edit(QueryTable& table, const Edit& change) {
  table.snapshot.overlay.apply(change, table.snapshot.table);
  // The row count is held beside the overlay and has to follow each edit. After a row is inserted
  // into a table of 50 it must become 51, or the new row would not be counted.
  table.snapshot.rowCount = table.snapshot.overlay.rowCount(table.snapshot.table);
}

// Gives n distinct texts, v0 up to v(n-1), so n against the limit decides whether a count
// overflows.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> cells;
  for (int i = 0; i < n; ++i) cells.push_back("v" + std::to_string(i));
  return cells;
}

// Every way a count may be cut: whole, in chunks of a few rows on the
// caller alone (a manual pool never runs its helpers), and on four threads.
void expectEveryCut(const QueryTable& table, int64_t column, int64_t limit, const Counted& expected,
                    const std::string& label) {
  ManualPool manual;
  // Four threads may finish chunks in any order; the expected list is the same, so the order of
  // the join must not depend on them.
  ThreadPool four(4);
  EXPECT_EQ(countValues(table, column, limit), expected) << label << ", whole";
  // Sizes that fall differently on the rows: 50 rows make 50 chunks of 1, eight chunks of 7 with a
  // single row in the last, and one chunk of 64.
  for (const int64_t rows : {1, 2, 3, 7, 64}) {
    EXPECT_EQ(countValues(table, column, limit, rows, manual), expected) << label << ", caller, chunks of " << rows;
    EXPECT_EQ(countValues(table, column, limit, rows, four), expected) << label << ", pool, chunks of " << rows;
  }
}

const std::string kComposed = "Caf\xC3\xA9";     // Café, é as one scalar
const std::string kDecomposed = "Cafe\xCC\x81";  // e and a combining acute

// A case passes when its expected value comes out of the reference and out of each way of cutting.
// An expected nullopt means too many values, an empty list means none.
struct Case {
  const char* name;
  std::vector<std::string> cells;
  std::function<void(QueryTable&)> change;  // edits over the cells, or none
  int64_t limit;
  Counted expected;
};

std::vector<Case> cases() {
  // Builds a list of n values with a count of 1 each; n need not be 50, as the case with 49 shows.
  auto fifty = [](int n) {
    std::vector<ValueCount> values;
    for (const std::string& text : numbered(n)) values.push_back(ValueCount{text, 1});
    return values;
  };
  return {
      {"no rows", {}, nullptr, 50, std::vector<ValueCount>{}},
      {"blanks of every kind never count",
       {"", " ", "\t", "  \t ", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\n", "x"},
       nullptr,
       50,
       std::vector<ValueCount>{{"x", 1}}},
      {"a zero-width space is no blank", {"\xE2\x80\x8B", "\xE2\x80\x8B"}, nullptr, 50,
       std::vector<ValueCount>{{"\xE2\x80\x8B", 2}}},
      {"case and spaces tell texts apart",
       {"London", "london", "London ", "London", " London"},
       nullptr,
       50,
       std::vector<ValueCount>{{"London", 2}, {"london", 1}, {"London ", 1}, {" London", 1}}},
      {"first-seen order, not count order",
       {"b", "a", "a", "c", "a", "b"},
       nullptr,
       50,
       std::vector<ValueCount>{{"b", 2}, {"a", 3}, {"c", 1}}},
      {"composed first: one value, spelled composed",
       {kComposed, kDecomposed, kDecomposed},
       nullptr,
       50,
       std::vector<ValueCount>{{kComposed, 3}}},
      {"decomposed first: one value, spelled decomposed",
       {kDecomposed, "x", kComposed},
       nullptr,
       50,
       std::vector<ValueCount>{{kDecomposed, 2}, {"x", 1}}},
      {"49 values", numbered(49), nullptr, 50, fifty(49)},
      {"50 values", numbered(50), nullptr, 50, fifty(50)},
      {"51 values", numbered(51), nullptr, 50, std::nullopt},
      {"52 values", numbered(52), nullptr, 50, std::nullopt},
      {"50 values and blanks and repeats",
       [] {
         auto cells = numbered(50);
         // Puts two blanks and a repeat of v3 in at row 10. The 53 rows still hold 50 values, and
         // v3, first seen at row 3, reaches a count of 2.
         cells.insert(cells.begin() + 10, {"", " ", "v3"});
         return cells;
       }(),
       nullptr,
       50,
       [&] {
         auto values = fifty(50);
         values[3].count = 2;
         return values;
       }()},
      {"a 51st value made by an edit",
       numbered(50),
       [](QueryTable& t) {
         // The order matters: row 50 does not exist until it is inserted, and it is blank until
         // the next edit fills it with the 51st value.
         edit(t, Edit::insertRows(50, 1));
         edit(t, Edit::operation(Operation::setCell(50, 0, "v50")));
       },
       50,
       std::nullopt},
      {"an edit replacing a value keeps its place",
       numbered(50),
       [](QueryTable& t) { edit(t, Edit::operation(Operation::setCell(10, 0, "new"))); },
       50,
       [&] {
         // Row 10 held v10, so its new text takes index 10 in the list and the total stays at 50.
         auto values = fifty(50);
         values[10].text = "new";
         return values;
       }()},
      {"an edit to a blank leaves 50",
       numbered(51),
       [](QueryTable& t) { edit(t, Edit::operation(Operation::setCell(50, 0, "  "))); },
       50,
       fifty(50)},
      {"an edit to a new value",
       {"a", "b", "a"},
       [](QueryTable& t) { edit(t, Edit::operation(Operation::setCell(0, 0, "c"))); },
       50,
       std::vector<ValueCount>{{"c", 1}, {"b", 1}, {"a", 1}}},
      {"edits in NFD count with the file's NFC",
       {kComposed, "x"},
       [](QueryTable& t) { edit(t, Edit::operation(Operation::setCell(1, 0, kDecomposed))); },
       50,
       std::vector<ValueCount>{{kComposed, 2}}},
      {"moved rows count in their new order",
       {"a", "b", "c"},
       [](QueryTable& t) { edit(t, Edit::moveRows(2, 1, 0, false)); },
       50,
       std::vector<ValueCount>{{"c", 1}, {"a", 1}, {"b", 1}}},
      {"inserted rows are blank until edited",
       {"a", "b"},
       [](QueryTable& t) {
         // After both edits the rows read blank, b, blank, a, b. The edited row is the first "b",
         // which puts it before "a" with a count of 2.
         edit(t, Edit::insertRows(0, 3));
         edit(t, Edit::operation(Operation::setCell(1, 0, "b")));
       },
       50,
       std::vector<ValueCount>{{"b", 2}, {"a", 1}}},
      {"deleted rows do not count",
       {"a", "b", "a"},
       [](QueryTable& t) { edit(t, Edit::deleteRows({1})); },
       50,
       std::vector<ValueCount>{{"a", 2}}},
      {"an inserted column is blank",
       {"a", "b"},
       [](QueryTable& t) { edit(t, Edit::insertColumns(0, 1)); },
       50,
       std::vector<ValueCount>{}},
      {"a chosen row list in its order",
       {"a", "b", "c", "b"},
       [](QueryTable& t) { t.rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{3, 2, 1}); },
       50,
       std::vector<ValueCount>{{"b", 2}, {"c", 1}}},
      {"a limit of 0 takes no value", {"a"}, nullptr, 0, std::nullopt},
      {"a limit of 0 over blanks", {" ", ""}, nullptr, 0, std::vector<ValueCount>{}},
  };
}

TEST(ValueCountsTest, CasesAgreeWithThePlainCountHoweverCut) {
  for (const Case& c : cases()) {
    QueryTable table = columnOf(c.cells);
    if (c.change) c.change(table);
    // Stops the test if the written list and the reference disagree, so a mismatch after this line
    // lies with countValues.
    ASSERT_EQ(referenceCount(table, 0, c.limit), c.expected) << c.name << ": the reference";
    expectEveryCut(table, 0, c.limit, c.expected, c.name);
  }
}

TEST(ValueCountsTest, TheValuePastTheLimitInAChunkOrInTheJoin) {
  // Limit 3 over a b | c d: each chunk of two holds two values, their join
  // four; as one chunk the fourth is met inside it.
  const QueryTable table = columnOf({"a", "b", "c", "d"});
  ManualPool manual;
  EXPECT_EQ(countValues(table, 0, 3, 2, manual), std::nullopt);
  EXPECT_EQ(countValues(table, 0, 3, 4, manual), std::nullopt);
  // Four values fit a limit of four, so the two refusals above come from the limit and not from
  // the cutting.
  EXPECT_EQ(countValues(table, 0, 4, 2, manual), (std::vector<ValueCount>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
  // The join keeps the earlier chunk's spelling and order.
  const QueryTable spelled = columnOf({"b", kDecomposed, kComposed, "a", "b"});
  // Chunks of two give b and the decomposed text, then the composed text and a, then b. The join
  // adds the composed text to the decomposed entry and the last b to the first: three values,
  // exactly the limit.
  EXPECT_EQ(countValues(spelled, 0, 3, 2, manual),
            (std::vector<ValueCount>{{"b", 2}, {kDecomposed, 2}, {"a", 1}}));
}

TEST(ValueCountsTest, ColumnsAreTheTablesColumns) {
  QueryTable table = queryTableOf({"a", "b"}, {{"1", "x"}, {"2", "x"}});
  // Maps the table's columns to those of the file. Column 0 reads file column 1 and finds x twice;
  // column 1 reads file column 0.
  table.columns = {1, 0, 1};
  EXPECT_EQ(countValues(table, 0, 50), (std::vector<ValueCount>{{"x", 2}}));
  EXPECT_EQ(countValues(table, 1, 50), (std::vector<ValueCount>{{"1", 1}, {"2", 1}}));
  // Three columns make 0 to 2 valid. An index on either side gives an empty list, the same as a
  // column of blanks.
  for (const int64_t outside : {-1, 3}) {
    EXPECT_EQ(countValues(table, outside, 50), std::vector<ValueCount>{}) << outside;
  }
}

TEST(ValueCountsTest, AWindows1252TableCountsItsDecodedTexts) {
  QueryTable table = columnOf({"Z\xC3\xBCrich", "Zurich", "Z\xC3\xBCrich"}, true);
  // The combining mark has no place in Windows-1252, but the edit lives in the overlay as Unicode
  // text. Its NFC form equals the decoded cells around it, so the three rows are one value in the
  // spelling of row 0.
  edit(table, Edit::operation(Operation::setCell(1, 0, "Zu\xCC\x88rich")));
  const Counted expected = std::vector<ValueCount>{{"Z\xC3\xBCrich", 3}};
  EXPECT_EQ(referenceCount(table, 0, 50), expected);
  expectEveryCut(table, 0, 50, expected, "windows-1252");
}

// Random columns of many scripts, forms and blanks, drawn from pools of a
// size around the limit, under random edits.
TEST(ValueCountsTest, RandomColumnsAgreeWithThePlainCount) {
  // Fixed seeds make each run draw the same tables, so a round named in a failure can be repeated.
  // There are two engines because randomEdit is given the 32-bit one.
  std::mt19937_64 random(55);
  std::mt19937 edits(55);
  ManualPool manual;
  ThreadPool four(4);
  // Tallies of columns within and over the limit. The checks after the loop fail if the random
  // sizes ever drift so far that one of the two outcomes is hardly met.
  int listed = 0, overflowed = 0;
  for (int round = 0; round < 300; ++round) {
    // Between 1 and 70 texts before the NFC copies, against a limit of 1 to 60 drawn further down,
    // so columns land on both sides of it.
    const int poolSize = 1 + static_cast<int>(random() % 70);
    std::vector<std::string> pool;
    // Some texts beside their NFC form, which is one value with them.
    for (int i = 0; i < poolSize; ++i) {
      pool.push_back(testing::randomCell(random, testing::CellMix::text));
      if (random() % 3 == 0) pool.push_back(nfc(pool.back()));
    }
    const int rows = static_cast<int>(random() % 400);
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < rows; ++r) {
      cells.push_back({pool[random() % pool.size()], pool[random() % pool.size()]});
    }
    QueryTable table = queryTableOf({"a", "b"}, cells, Overlay(), round % 5 == 0);
    const int editCount = static_cast<int>(random() % 12);
    for (int e = 0; e < editCount; ++e) {
      // About half the edits are of any kind; the others set a cell to a text from the pool, so
      // that edited cells also repeat values of the file.
      if (random() % 2 == 0) {
        testing::randomEdit(table.snapshot.overlay, table.snapshot.table, edits);
        continue;
      }
      // Read again for each edit, since an earlier one may have added or removed rows or columns.
      // The test below keeps a table left empty from reaching a modulo by zero.
      const int64_t shown = table.snapshot.overlay.rowCount(table.snapshot.table);
      const int64_t columns = table.snapshot.overlay.columnLimit(table.snapshot.table);
      if (shown > 0 && columns > 0) {
        const int64_t row = static_cast<int64_t>(random() % static_cast<uint64_t>(shown));
        table.snapshot.overlay.apply(Edit::operation(Operation::setCell(
                                         row, static_cast<int64_t>(random() % static_cast<uint64_t>(columns)),
                                         repairedUTF8(pool[random() % pool.size()]))),
                                     table.snapshot.table);
      }
    }
    // These edits went straight to the overlay, so the row count and then the column list are
    // rebuilt from it before anything is counted.
    table.snapshot.rowCount = table.snapshot.overlay.rowCount(table.snapshot.table);
    table.columns.clear();
    for (int64_t c = 0; c < table.snapshot.overlay.columnLimit(table.snapshot.table); ++c) table.columns.push_back(c);
    if (round % 3 == 0 && table.snapshot.rowCount > 0) {
      std::vector<uint32_t> chosen;
      // Up to 199 rows drawn with repeats, so a row may be counted several times, and a draw of 0
      // leaves an empty list.
      for (int k = static_cast<int>(random() % 200); k > 0; --k) {
        chosen.push_back(static_cast<uint32_t>(random() % static_cast<uint64_t>(table.snapshot.rowCount)));
      }
      table.rows = std::make_shared<const std::vector<uint32_t>>(std::move(chosen));
    }
    const int64_t limit = 1 + static_cast<int64_t>(random() % 60);
    const int64_t chunk = 1 + static_cast<int64_t>(random() % 50);
    for (int64_t column = 0; column < table.columnCount(); ++column) {
      const Counted expected = referenceCount(table, column, limit);
      ++(expected ? listed : overflowed);
      const std::string label = "round " + std::to_string(round) + " column " + std::to_string(column);
      // Ends the test at the first difference, so one fault does not print a line for all the
      // rounds after it.
      ASSERT_EQ(countValues(table, column, limit), expected) << label;
      ASSERT_EQ(countValues(table, column, limit, chunk, manual), expected) << label << " chunks " << chunk;
      ASSERT_EQ(countValues(table, column, limit, chunk, four), expected) << label << " chunks " << chunk;
    }
  }
  // Both sides of the limit were met often.
  EXPECT_GT(listed, 100);
  EXPECT_GT(overflowed, 100);
}

// Looks keys up in a hash set, so the hash and the equality of the key are both used.
TEST(ValueCountsTest, KeysAreEqualOnlyInEveryField) {
  const ValueCountKey key{7, 2, 3, 10, 100};
  std::unordered_set<ValueCountKey> keys{key};
  // A second key with the same fields must be found, which needs equal keys to have equal hashes.
  EXPECT_TRUE(keys.contains(ValueCountKey{7, 2, 3, 10, 100}));
  // Each differs from the key in one field, by one: first 8 for 7, then 3 for 2, and so on to 101
  // for 100. A field left out of the comparison would make its entry count as equal.
  const std::array<ValueCountKey, 5> others{ValueCountKey{8, 2, 3, 10, 100}, ValueCountKey{7, 3, 3, 10, 100},
                                            ValueCountKey{7, 2, 4, 10, 100}, ValueCountKey{7, 2, 3, 11, 100},
                                            ValueCountKey{7, 2, 3, 10, 101}};
  for (const ValueCountKey& other : others) {
    EXPECT_NE(other, key);
    EXPECT_FALSE(keys.contains(other));
  }
}

}  // namespace
}  // namespace tsr
