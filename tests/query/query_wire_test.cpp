/*
 * Checks the JSON text that a parsed query is sent as, down to the exact characters. Whole queries
 * go through the operations call with a function that turns each written name into a column name,
 * and the result is a list with one JSON object per step. The lower layers, string quoting, single
 * values and the JSON writer, are then tested directly. Most results are also parsed again, so a
 * text that matches its expectation but is not valid JSON still fails.
 */
#include "core/query/query_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "tests/query/query_fixtures.h"

namespace tsr {
namespace {

// The literal is split because a hex escape takes every hex digit that follows, and the d of "dte"
// is one. The name holds a composed letter, while a query below writes it in capitals with a
// separate combining mark and must still find it.
const std::vector<std::string> kNames = {"Region", "Sales", "unit price", "St\xC3\xA4" "dte", "Date"};

// The worker's name function: a written name's column, by its own name.
QueryWire::ColumnName ownNames() {
  return [](const WrittenName& name) {
    const ColumnLookup found = QueryEngine::columnIndex(name.text, kNames);
    // A name that is not found comes back with a question mark in front, so a failed lookup shows
    // up in the compared text instead of indexing kNames out of range.
    return found.isFound() ? kNames[static_cast<size_t>(found.index)] : "?" + name.text;
  };
}

void expectValidObjects(const std::vector<std::string>& texts, const std::string& query) {
  for (const std::string& text : texts) {
    const auto parsed = parseOrderedJson(text);
    // ASSERT leaves only this helper, not the calling test, so the caller goes on with its next
    // case. It has to stand before the dereference below.
    ASSERT_TRUE(parsed) << query << ": " << text;
    EXPECT_TRUE(parsed->is_object()) << text;
  }
}

struct Case {
  const char* query;
  std::vector<std::string> texts;
};

// A query that neither filters, sorts, limits nor picks columns gives an empty list. A lone
// condition is still wrapped in a group with match "all", and a nested group has match and
// conditions but no op. Quoting decides the JSON type: in "between 1 and '5'" the first bound is a
// number and the second a string.
TEST(QueryWireTest, OperationsOfAQuery) {
  const std::vector<Case> cases = {
      {"select *", {}},
      {"select * from tab-2", {}},
      {"select region", {R"({"op":"showColumns","columns":["Region"]})"}},
      {"limit 5", {R"({"op":"limit","count":5})"}},
      {"where sales > 10", {R"({"op":"filter","match":"all","conditions":[{"column":"Sales","cmp":">","value":10}]})"}},
      // Numbers as typed; what is no JSON number, or a percentage, says so.
      {"where sales = 2.50 or sales < -0.5e3 or sales >= 0.25 or sales != 5%",
       {R"({"op":"filter","match":"any","conditions":[)"
        R"({"column":"Sales","cmp":"=","value":2.50},{"column":"Sales","cmp":"<","value":-0.5e3},)"
        R"({"column":"Sales","cmp":">=","value":0.25},)"
        R"({"column":"Sales","cmp":"!=","value":{"text":"5%","type":"number"}}]})"}},
      {"where region is empty and (sales between 1 and '5' or date in (2024-03-01, '', 3)) and unitprice is not empty",
       {R"({"op":"filter","match":"all","conditions":[{"column":"Region","cmp":"is empty"},)"
        R"({"match":"any","conditions":[{"column":"Sales","cmp":"between","value":1,"second":"5"},)"
        R"({"column":"Date","cmp":"in","values":[{"text":"2024-03-01","type":"date"},"",3]}]},)"
        R"({"column":"unit price","cmp":"is not empty"}]})"}},
      {"where \"STA\xCC\x88" "DTE\" starts with 'M\xC3\xBC' or region ends with 'x' or region contains 'a''b'",
       {R"({"op":"filter","match":"any","conditions":[)"
        "{\"column\":\"St\xC3\xA4" "dte\",\"cmp\":\"starts with\",\"value\":\"M\xC3\xBC\"},"
        R"({"column":"Region","cmp":"ends with","value":"x"},{"column":"Region","cmp":"contains","value":"a'b"}]})"}},
      // Always filter, sort, limit, columns, whatever the written order.
      {"select sales, REGION, sales where date = 1 sort by sales desc, region limit 3",
       {R"({"op":"filter","match":"all","conditions":[{"column":"Date","cmp":"=","value":1}]})",
        R"({"op":"sort","keys":[{"column":"Sales","direction":"desc"},{"column":"Region","direction":"asc"}]})",
        R"({"op":"limit","count":3})", R"({"op":"showColumns","columns":["Sales","Region","Sales"]})"}},
      {"limit 3 sort by sales where sales > 1 select region",
       {R"({"op":"filter","match":"all","conditions":[{"column":"Sales","cmp":">","value":1}]})",
        R"({"op":"sort","keys":[{"column":"Sales","direction":"asc"}]})", R"({"op":"limit","count":3})",
        R"({"op":"showColumns","columns":["Region"]})"}},
  };
  for (const Case& c : cases) {
    ParsedQuery parsed;
    try {
      parsed = testing::parsedQuery(c.query);
    } catch (const std::exception& e) {
      // A query that fails to parse is recorded as a failure and skipped, so the remaining cases
      // still run.
      ADD_FAILURE() << e.what();
      continue;
    }
    const std::vector<std::string> texts = QueryWire::operations(parsed, ownNames());
    // Texts are compared as strings, so key order, spacing and the digits of a number all count:
    // 2.50 must not become 2.5.
    EXPECT_EQ(texts, c.texts) << c.query;
    expectValidObjects(texts, c.query);
  }
}

TEST(QueryWireTest, NamesAreEscapedAndOtherScalarsKept) {
  const ParsedQuery parsed = testing::parsedQuery("select region sort by region desc");
  const std::string odd = std::string("a\"b\\c\td\x01") + "\xC3\xA9";
  // Every name resolves to the same odd string, which puts it through both the sort keys and the
  // column list. The sort comes first although the query writes select first.
  const auto texts = QueryWire::operations(parsed, [&](const WrittenName&) { return odd; });
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "{\"op\":\"sort\",\"keys\":[{\"column\":\"a\\\"b\\\\c\\td\\u0001\xC3\xA9\",\"direction\":\"desc\"}]}");
  EXPECT_EQ(texts[1], "{\"op\":\"showColumns\",\"columns\":[\"a\\\"b\\\\c\\td\\u0001\xC3\xA9\"]}");
  expectValidObjects(texts, "escapes");
  EXPECT_EQ((*parseOrderedJson(texts[1]))["columns"][0].get<std::string>(), odd);
}

TEST(QueryWireTest, QuotedTexts) {
  // The control character case passes a length of 4 because its text starts with a zero byte,
  // where a plain literal would end. A cut-off sequence gives one U+FFFD, but an encoded surrogate
  // gives three, one for each of its bytes.
  const std::array<std::pair<std::string, std::string>, 9> cases = {{
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f /", "\"\x7f /\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 come out as U+FFFD, so the text stays JSON.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  }};
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(QueryWire::quoted(text), written);
    const auto parsed = parseOrderedJson(QueryWire::quoted(text));
    ASSERT_TRUE(parsed) << written;
    EXPECT_TRUE(parsed->is_string());
  }
}

TEST(QueryWireTest, ValuesAndTheWriter) {
  using V = QueryValue;
  // A number goes out bare only if its typed form is valid JSON and fits: 1E+2 does, while .5 and
  // 007 break the JSON grammar and 1e999 exceeds the range of a double. Those keep their text in
  // an object with a type, as dates do.
  const std::array<std::pair<V, std::string>, 10> cases = {{
      {V::number("10"), "10"},
      {V::number("2.50"), "2.50"},
      {V::number("-0"), "-0"},
      {V::number("1E+2"), "1E+2"},
      {V::number("1e999"), R"({"text":"1e999","type":"number"})"},
      {V::number(".5"), R"({"text":".5","type":"number"})"},
      {V::number("007"), R"({"text":"007","type":"number"})"},
      {V::number("12abc"), R"({"text":"12abc","type":"number"})"},
      {V::text("10"), R"("10")"},
      {V::date("03/01/2024"), R"({"text":"03/01/2024","type":"date"})"},
  }};
  for (const auto& [value, written] : cases) EXPECT_EQ(QueryWire::value(value).text(), written) << value.written;
  using J = QueryWire::JSON;
  EXPECT_EQ(J::object({{"a", J::array({})}, {"b", J::array({J::number("1"), J::string("x"), J::object({})})}}).text(),
            R"({"a":[],"b":[1,"x",{}]})");
}

}  // namespace
}  // namespace tsr
