// tsrtool view: a file's rows in the order of one sort, checked against
// orders worked out here from the file's own cells.

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"
#include "support/view_fixtures.h"

namespace tsr {
namespace {

using testing::quotedPath;
using testing::runTool;
using testing::TemporaryFolder;

const std::vector<std::string> kHeader = {"name", "price", "city"};
// Chosen for the hard cases of sorting: names that differ only in case or accent, equal prices
// (3.5 in rows 0 and 9, 10 in rows 1 and 5), empty cells, and a city of two spaces.
const std::vector<std::vector<std::string>> kRows = {
    {"banana", "3.5", "Oslo"},    {"Apple", "10", "bergen"},      {"apple", "", "Oslo"},
    {"\xC3\x89mile", "-2", "oslo"}, {"", "7", ""},                {"cherry", "10", "Bergen"},
    {"emile", "0.25", "Paris"},   {"Banana", "100", "  "},        {"zed", "", "paris"},
    {"Zo\xC3\xAB", "3.5", "Oslo"},
};

// Nothing is quoted, so the cells above must not contain commas, quotes or line breaks.
std::string fileText() {
  std::string text;
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) text += (i ? "," : "") + cells[i];
    text += '\n';
  };
  line(kHeader);
  for (const auto& row : kRows) line(row);
  return text;
}

// True for an empty text as well, since all_of holds on an empty range.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The rows by one column: a number column by value, a text column by the
// locale's comparison with case ignored; ties keep row order either way and
// blank cells follow in row order.
std::vector<uint32_t> expectedOrder(size_t column, bool ascending, bool number, const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  // en_US_POSIX ranks upper case before lower case at the primary level, no
  // case-insensitive order; its text columns sort as the root locale does.
  const bool posix = std::string(locale) == "en_US_POSIX";
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(posix ? icu::Locale::getRoot() : icu::Locale(locale), status));
  // Secondary strength sees accents but not case: "Apple" and "apple" tie and stay in row order,
  // while "emile" and its accented form differ.
  collator->setStrength(icu::Collator::SECONDARY);
  // Makes composed and decomposed forms of a letter compare as equal.
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  EXPECT_TRUE(U_SUCCESS(status));
  auto compare = [&](uint32_t a, uint32_t b) {
    const std::string& x = kRows[a][column];
    const std::string& y = kRows[b][column];
    // stod throws on an empty text, but blank cells are sorted out before compare is ever called.
    if (number) {
      const double u = std::stod(x), v = std::stod(y);
      return u < v ? -1 : (u > v ? 1 : 0);
    }
    UErrorCode error = U_ZERO_ERROR;
    return static_cast<int>(collator->compareUTF8(x, y, error));
  };
  std::vector<uint32_t> valued, blanks;
  for (uint32_t row = 0; row < kRows.size(); ++row) (blank(kRows[row][column]) ? blanks : valued).push_back(row);
  // Descending swaps the arguments instead of reversing the result, so ties keep row order. By
  // price descending the rows are 7, 1, 5, 4, 0, 9, 6, 3, and then the blank ones, 2 and 8.
  std::stable_sort(valued.begin(), valued.end(),
                   [&](uint32_t a, uint32_t b) { return ascending ? compare(a, b) < 0 : compare(b, a) < 0; });
  valued.insert(valued.end(), blanks.begin(), blanks.end());
  return valued;
}

struct Output {
  std::vector<OrderedJson> rows;
  OrderedJson summary;
};

// Takes one JSON value per line; the last is the summary and those before it are rows. With no
// output both stay empty, and the caller's row count or summary checks fail.
Output parse(const std::string& out) {
  Output result;
  std::istringstream lines(out);
  std::vector<OrderedJson> all;
  for (std::string line; std::getline(lines, line);) {
    auto json = parseOrderedJson(line);
    EXPECT_TRUE(json.has_value()) << line;
    if (json) all.push_back(*json);
  }
  if (all.empty()) return result;
  result.summary = all.back();
  all.pop_back();
  result.rows = std::move(all);
  return result;
}

TEST(TsrtoolView, RowsInTheOrderOfTheLastSort) {
  struct Case {
    std::string options;
    std::optional<size_t> column;  // none: file order
    bool ascending;
    bool number;
    const char* locale;
    std::optional<size_t> limit;
  };
  // Options and expected order are written separately and must be kept in step. Where two sorts
  // are given, only the last one counts: price and then city:desc is expected as city:desc alone.
  const std::array<Case, 10> cases = {{
      {"", std::nullopt, true, false, "en_US_POSIX", std::nullopt},
      {"--sort 0", 0, true, false, "en_US_POSIX", std::nullopt},
      {"--sort name", 0, true, false, "en_US_POSIX", std::nullopt},
      {"--sort name:desc", 0, false, false, "en_US_POSIX", std::nullopt},
      {"--sort price", 1, true, true, "en_US_POSIX", std::nullopt},
      {"--sort 1:desc", 1, false, true, "en_US_POSIX", std::nullopt},
      {"--sort price --sort city:desc", 2, false, false, "en_US_POSIX", std::nullopt},
      {"--sort city --locale de_DE", 2, true, false, "de_DE", std::nullopt},
      {"--sort 0 --limit 4", 0, true, false, "en_US_POSIX", 4},
      {"--limit 0 --sort price:desc", 1, false, true, "en_US_POSIX", 0},
  }};
  TemporaryFolder temp;
  const auto file = temp.write("table.csv", fileText());
  for (const Case& c : cases) {
    const testing::ToolRun run = runTool("view " + quotedPath(file) + " " + c.options);
    ASSERT_EQ(run.status, 0) << c.options;
    const Output out = parse(run.out);

    std::vector<uint32_t> order;
    if (c.column) {
      order = expectedOrder(*c.column, c.ascending, c.number, c.locale);
    } else {
      for (uint32_t row = 0; row < kRows.size(); ++row) order.push_back(row);
    }
    // The limit cuts the printed lines only. With "--limit 0" no row is printed, yet the summary
    // still has to report all ten.
    const size_t lines = std::min(order.size(), c.limit.value_or(order.size()));
    ASSERT_EQ(out.rows.size(), lines) << c.options;
    for (size_t i = 0; i < lines; ++i) {
      EXPECT_EQ(out.rows[i]["row"], order[i]) << c.options << " line " << i;
      // Cells come back as the file has them, so the city of two spaces is not trimmed.
      EXPECT_EQ(out.rows[i]["cells"].get<std::vector<std::string>>(), kRows[order[i]]) << c.options;
    }

    EXPECT_EQ(out.summary["shown"], kRows.size()) << c.options;
    EXPECT_EQ(out.summary["rows"], kRows.size()) << c.options;
    OrderedJson types = OrderedJson::object();
    // Keyed by the column's index as text, such as "1" for price. Only the column of the last sort
    // appears, and without a sort the object is empty.
    if (c.column) types[std::to_string(*c.column)] = c.number ? "number" : "text";
    EXPECT_EQ(out.summary["types"], types) << c.options;
    EXPECT_TRUE(out.summary["collationTable"].is_boolean()) << c.options;
    // Times differ from run to run, so only their presence and sign can be checked.
    for (const char* time : {"indexMs", "runMs"}) {
      ASSERT_TRUE(out.summary[time].is_number()) << c.options;
      EXPECT_GE(out.summary[time].get<double>(), 0.0) << c.options;
    }
  }
}

// "l" + U+00B7 is one unit in every locale's collation; a text holding it
// sorts as the collator puts it, not by per-character weights.
TEST(TsrtoolView, TextsWithAContractionSortAsTheLocaleSortsThem) {
  // One literal is split in two because a hex escape takes in every hex digit after it, and the E
  // would become part of the character code.
  const std::vector<std::string> words = {"col\xC2\xB7legi", "colar", "collar", "DALL\xC2\xB7" "E mini",
                                          "Dallas", "colm", "Col\xC2\xB7la", "cola"};
  TemporaryFolder temp;
  std::string text = "word\n";
  for (const std::string& word : words) text += word + "\n";
  const auto file = quotedPath(temp.write("words.csv", text));
  for (const char* locale : {"ca", "en_US", "de_DE"}) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(locale), status));
    collator->setStrength(icu::Collator::SECONDARY);
    std::vector<size_t> order(words.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The comparison is strict, so words the collator holds equal keep their row order, as the
    // tool's output must.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      UErrorCode error = U_ZERO_ERROR;
      return collator->compareUTF8(words[a], words[b], error) == UCOL_LESS;
    });
    const testing::ToolRun run = runTool("view " + file + " --sort 0 --locale " + locale);
    ASSERT_EQ(run.status, 0) << locale;
    const Output out = parse(run.out);
    ASSERT_EQ(out.rows.size(), words.size()) << locale;
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(out.rows[i]["row"], order[i]) << locale << " line " << i;
  }
}

TEST(TsrtoolView, BadArgumentsAreUsageErrors) {
  TemporaryFolder temp;
  const auto file = quotedPath(temp.write("table.csv", fileText()));
  // Column names match by exact case, so "Name" is unknown, and 3 is one past the last index. The
  // long number cannot fit an index and must be refused, not wrapped round to some column.
  for (const std::string options :
       {"--sort Name", "--sort nosuch", "--sort 3", "--sort 99999999999999999999", "--sort price:up",
        "--sort", "--limit -1", "--limit x", "--locale ''", "--sort 0 --bogus"}) {
    const testing::ToolRun run = runTool("view " + file + " " + options);
    EXPECT_EQ(run.status, 2) << options;
    // A usage error is found before any row is printed, so a reader of the output never gets part
    // of a result.
    EXPECT_EQ(run.out, "") << options;
  }
  EXPECT_EQ(runTool("view").status, 2);
  EXPECT_EQ(runTool("view " + file + " " + file).status, 2);
}

// The number column's keys as the file holds them.
ColumnData priceData() {
  ColumnData data;
  data.info = ColumnTypeInfo(ColumnType::number, std::nullopt, false);
  // One key per row, in row order, because the reference filter looks a key up by row number. An
  // empty price gets the blank key, as stod could not read it.
  for (const auto& row : kRows) data.keys.push_back(row[1].empty() ? ColumnData::blankKey() : std::stod(row[1]));
  return data;
}

// No keys are needed for text: the cell's own text is handed to the reference filter beside this.
ColumnData textData() {
  ColumnData data;
  data.info = ColumnTypeInfo(ColumnType::text, std::nullopt, false);
  return data;
}

TEST(TsrtoolView, FiltersApplyInTheirOrderAndSumTheShownRows) {
  struct Case {
    std::string options;
    std::vector<Filter> filters;
    bool sum;
  };
  // Each options string and its filter list must describe the same steps, as one drives the tool
  // and the other the reference. "--sum" may stand before or after the filters.
  const std::vector<Case> cases = {
      {"--filter name 'starts with' ap", {Filter::condition(0, Comparison::startsWith, "ap")}, false},
      {"--filter 0 contains AN --filter price '>' 3", {Filter::condition(0, Comparison::contains, "AN"),
                                                        Filter::condition(1, Comparison::greater, "3")}, false},
      {"--filter city = ''", {Filter::condition(2, Comparison::equal, "")}, false},
      {"--filter price between 0 10 --sum price", {Filter::condition(1, Comparison::between, "0", "10")}, true},
      {"--filter price 'is not empty' --sum 1", {Filter::condition(1, Comparison::isNotEmpty, "")}, true},
      {"--values city '[\"Oslo\", \"oslo\"]' --sum price", {Filter::values(2, {"Oslo", "oslo"})}, true},
      {"--sum price --filter name '<' c --locale de_DE", {Filter::condition(0, Comparison::less, "c")}, true},
      {"--filter name = zed --sum price", {Filter::condition(0, Comparison::equal, "zed")}, true},
  };
  TemporaryFolder temp;
  const auto file = temp.write("table.csv", fileText());
  for (const Case& c : cases) {
    const bool german = c.options.find("de_DE") != std::string::npos;
    const testing::ReferenceFilter reference(icu::Locale(german ? "de_DE" : "en_US_POSIX"));
    std::vector<uint32_t> expected;
    for (uint32_t row = 0; row < kRows.size(); ++row) {
      bool passes = true;
      for (const Filter& f : c.filters) {
        const ColumnData data = f.column == 1 ? priceData() : textData();
        // A row is shown only if it passes all filters of the case.
        passes = passes && reference.passes(f, kRows[row][static_cast<size_t>(f.column)], data, row, DateOrder::monthDay);
      }
      if (passes) expected.push_back(row);
    }
    const testing::ToolRun run = runTool("view " + quotedPath(file) + " " + c.options);
    ASSERT_EQ(run.status, 0) << c.options;
    const Output out = parse(run.out);
    ASSERT_EQ(out.rows.size(), expected.size()) << c.options;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out.rows[i]["row"], expected[i]) << c.options;
    // Shown rows against all rows, such as "1 of 10" for the one row named zed.
    EXPECT_EQ(out.summary["rowCountLabel"],
              std::to_string(expected.size()) + " of " + std::to_string(kRows.size())) << c.options;
    ASSERT_EQ(out.summary.contains("sum"), c.sum) << c.options;
    if (!c.sum) continue;
    double total = 0;
    int64_t numbers = 0;
    for (uint32_t row : expected) {
      // Rows without a price are shown but neither added nor counted: for zed the count of numbers
      // is 0.
      if (kRows[row][1].empty()) continue;
      total += std::stod(kRows[row][1]);
      ++numbers;
    }
    const auto& sum = out.summary["sum"];
    EXPECT_EQ(sum["numbers"], numbers) << c.options;
    // The tool reports the sum in two parts, the running total and the rounding error gathered
    // beside it; only together are they the result.
    EXPECT_DOUBLE_EQ(sum["total"].get<double>() + sum["compensation"].get<double>(), total) << c.options;
    for (const char* field : {"decimals", "positive", "negative", "plain"}) EXPECT_TRUE(sum.contains(field)) << field;
    // A sum over fewer than two numbers has no text to show.
    if (numbers < 2) {
      EXPECT_TRUE(out.summary["text"].is_null()) << c.options;
    } else {
      // rfind from position 0 tests for a prefix. How the sum itself is written after it is left
      // open.
      EXPECT_EQ(out.summary["text"].get<std::string>().rfind(std::to_string(numbers) + " numbers \xC2\xB7 Sum ", 0), 0u)
          << c.options;
    }
  }
}

TEST(TsrtoolDistinct, ValuesByCountThenFirstRow) {
  TemporaryFolder temp;
  const auto file = quotedPath(temp.write("table.csv", fileText()));
  std::map<std::string, std::pair<int64_t, size_t>> counts;
  for (size_t row = 0; row < kRows.size(); ++row) {
    // The pair starts as count 0 and this row, and only when the value is new; later rows raise
    // the count but leave the first row as it was.
    auto [it, fresh] = counts.try_emplace(kRows[row][2], 0, row);
    ++it->second.first;
  }
  std::vector<std::pair<std::string, std::pair<int64_t, size_t>>> order(counts.begin(), counts.end());
  // Oslo leads with 3 rows (0, 2 and 9). The other values occur once each and follow by first row;
  // no two share one, so the order is unambiguous. "oslo" and "Oslo" count as different values.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second.first > b.second.first || (a.second.first == b.second.first && a.second.second < b.second.second);
  });
  for (const std::string options : {"city", "2 --limit 3", "city --limit 0"}) {
    const testing::ToolRun run = runTool("distinct " + file + " " + options);
    ASSERT_EQ(run.status, 0) << options;
    const Output out = parse(run.out);
    const size_t limit = options.find("--limit 3") != std::string::npos ? 3
                         : options.find("--limit 0") != std::string::npos ? 0 : order.size();
    ASSERT_EQ(out.rows.size(), std::min(limit, order.size())) << options;
    for (size_t i = 0; i < out.rows.size(); ++i) {
      EXPECT_EQ(out.rows[i]["value"], order[i].first) << options;
      EXPECT_EQ(out.rows[i]["count"], order[i].second.first) << options;
    }
    // values counts the lines printed, after the limit, while rows counts the whole table: with
    // "--limit 0" they are 0 and 10.
    EXPECT_EQ(out.summary["values"], out.rows.size());
    EXPECT_EQ(out.summary["rows"], kRows.size());
    EXPECT_TRUE(out.summary["ms"].is_number());
  }
}

// Composed and decomposed forms are one value, shown as the first row has it.
TEST(TsrtoolDistinct, AValueShowsAsItsFirstRowWritesIt) {
  TemporaryFolder temp;
  const auto file = quotedPath(temp.write(
      "words.csv", "w\nFla\xCC\x82neur\nFl\xC3\xA2neur\n\xE2\x84\xAB\n\xC3\x85\n\xC3\x85\n"));
  const testing::ToolRun run = runTool("distinct " + file + " 0");
  ASSERT_EQ(run.status, 0);
  const Output out = parse(run.out);
  // Five rows make two values: the first two rows are the same word in two encodings, and the
  // angstrom sign equals the letter A with a ring in the last two.
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0]["value"], "\xE2\x84\xAB");  // three rows, the angstrom sign first
  EXPECT_EQ(out.rows[0]["count"], 3);
  EXPECT_EQ(out.rows[1]["value"], "Fla\xCC\x82neur");
  EXPECT_EQ(out.rows[1]["count"], 2);
}

TEST(TsrtoolView, BadStepsAreUsageErrors) {
  TemporaryFolder temp;
  const auto file = quotedPath(temp.write("table.csv", fileText()));
  // Each comparison needs its full operands: "=" takes one and between takes two. "--values" wants
  // a JSON array of strings, so '[1]' fails although it is valid JSON.
  for (const std::string options :
       {"--filter name bogus x", "--filter name", "--filter name =", "--filter price between 1",
        "--filter nosuch = x", "--values name notjson", "--values name '[1]'", "--values name",
        "--sum nosuch", "--sum"}) {
    const testing::ToolRun run = runTool("view " + file + " " + options);
    EXPECT_EQ(run.status, 2) << options;
    EXPECT_EQ(run.out, "") << options;
  }
  // The empty options leave out the column, which distinct requires.
  for (const std::string options : {"", "nosuch", "city --limit -1", "city extra", "city --bogus"}) {
    EXPECT_EQ(runTool("distinct " + file + " " + options).status, 2) << options;
  }
}

}  // namespace
}  // namespace tsr
