/*
 * Pins the text form of edits in the journal: one JSON object per line, written by journalLine and
 * read back by JournalLine::decode. Golden lines fix the output byte for byte and are decoded
 * again, so writer and reader are held to one format. A header row line wraps an edit together
 * with a layout. The decoder is lenient about key order, spacing and unknown keys, and the table
 * of refused lines marks where that ends with a JournalDecodeError.
 */
#include "core/drafts/journal_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tsr {
namespace {

// Fills all the optional parts of a run. Column 4 is given before column 1 although the line lists
// them sorted, and one name is outside ASCII, which the line keeps as it is.
RestoredRun fullRun() {
  RestoredRun run;
  run.at = 3;
  run.source = -1;
  run.count = 2;
  run.moves = {{0, 7}, {1, -2}};
  run.cells = {{0, {{4, "x"}, {1, "y"}}}, {2, {{0, "z"}}}};
  run.names = {{0, "Name"}, {1, "Ünit"}};
  return run;
}

struct Golden {
  const char* name;
  Edit edit;
  std::string line;
};

// One line per case of Edit, written out by hand from the line format.
std::vector<Golden> goldens() {
  // Ranges are written as start and length, so the members 1, 2 and 5 become [1,2] and [5,1].
  // Empty moves, cells and names are left out, and so is back when it is false, but an empty list
  // of values or ranges is written. setBlocks shares the op setCells and is told apart by its
  // blocks key.
  return {
      {"setCell", Edit::operation(Operation::setCell(1, 2, "a/b")),
       R"({"op":"setCell","row":1,"column":2,"value":"a/b"})"
       "\n"},
      {"setCells", Edit::setCells(0, 5, {{"a", ""}, {}, {"c"}}),
       R"({"op":"setCells","row":0,"column":5,"values":[["a",""],[],["c"]]})"
       "\n"},
      {"setCellsEmpty", Edit::setCells(4, 0, {}),
       R"({"op":"setCells","row":4,"column":0,"values":[]})"
       "\n"},
      {"setBlocks", Edit::setBlocks({CellBlock{1, 1, {{"p"}}}, CellBlock{9, 0, {{"q", "r"}}}}),
       R"({"op":"setCells","blocks":[{"row":1,"column":1,"values":[["p"]]},{"row":9,"column":0,"values":[["q","r"]]}]})"
       "\n"},
      {"insertRows", Edit::insertRows(10, 3),
       R"({"op":"insertRows","at":10,"count":3})"
       "\n"},
      {"insertColumns", Edit::insertColumns(0, 1),
       R"({"op":"insertColumns","at":0,"count":1})"
       "\n"},
      {"deleteRows", Edit::deleteRows(IndexSet{1, 2, 5}),
       R"({"op":"deleteRows","ranges":[[1,2],[5,1]]})"
       "\n"},
      {"deleteRowsEmpty", Edit::deleteRows(IndexSet{}),
       R"({"op":"deleteRows","ranges":[]})"
       "\n"},
      {"deleteColumns", Edit::deleteColumns(IndexSet::range(4, 3)),
       R"({"op":"deleteColumns","ranges":[[4,3]]})"
       "\n"},
      {"restoreRows", Edit::restoreRows({fullRun(), RestoredRun{0, 5, 1, {}, {}, {}}}),
       R"({"op":"restoreRows","runs":[{"at":3,"source":-1,"count":2,"moves":[[0,7],[1,-2]],"cells":[[0,1,"y"],[0,4,"x"],[2,0,"z"]],"names":[[0,"Name"],[1,"Ünit"]]},{"at":0,"source":5,"count":1}]})"
       "\n"},
      {"restoreColumns", Edit::restoreColumns({RestoredRun{2, 2, 1, {}, {}, {{0, "B"}}}}),
       R"({"op":"restoreColumns","runs":[{"at":2,"source":2,"count":1,"names":[[0,"B"]]}]})"
       "\n"},
      {"moveRows", Edit::moveRows(1, 2, 8, false),
       R"({"op":"moveRows","from":1,"count":2,"to":8})"
       "\n"},
      {"moveColumnsBack", Edit::moveColumns(5, 1, 0, true),
       R"({"op":"moveColumns","from":5,"count":1,"to":0,"back":true})"
       "\n"},
      {"renameColumn", Edit::renameColumn(3, "Prix €"),
       R"({"op":"renameColumn","column":3,"name":"Prix €"})"
       "\n"},
      {"extremes",
       Edit::insertRows(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
       R"({"op":"insertRows","at":-9223372036854775808,"count":9223372036854775807})"
       "\n"},
  };
}

TEST(JournalLine, GoldenLinesForEveryCaseDecodeToTheSameEdit) {
  for (const Golden& golden : goldens()) {
    SCOPED_TRACE(golden.name);
    std::string line = journalLine(golden.edit);
    EXPECT_EQ(line, golden.line);
    // The line break is what separates the entries, so none may stand inside one. Breaks within
    // values are escaped.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    JournalLine back = JournalLine::decode(line);
    EXPECT_EQ(back.edit, golden.edit);
    // A line without the headerRow wrapper yields no layout, which is not the same as a layout
    // with zero titles.
    EXPECT_FALSE(back.layout);
  }
  Operation op = Operation::setCell(7, 0, "v");
  // A bare operation and the edit that wraps it are written alike, so the reader gives back an
  // Edit for both.
  EXPECT_EQ(journalLine(op), journalLine(Edit::operation(op)));
  // An offset without cells adds nothing to the flat list.
  RestoredRun run = fullRun();
  run.cells[1] = {};
  std::string withEmpty;
  appendRun(run, withEmpty);
  std::string without;
  appendRun(fullRun(), without);
  EXPECT_EQ(withEmpty, without);
}

TEST(JournalLine, HeaderRowLinesCarryTheLayout) {
  for (const Golden& golden : goldens()) {
    SCOPED_TRACE(golden.name);
    std::string line = journalLine(golden.edit, HeaderLayout(2, true));
    // The edit is nested without its line break, since the wrapper adds its own after the closing
    // brace.
    std::string inner = golden.line.substr(0, golden.line.size() - 1);
    EXPECT_EQ(line, R"({"op":"headerRow","titles":2,"header":true,"edit":)" + inner + "}\n");
    JournalLine back = JournalLine::decode(line);
    EXPECT_EQ(back.edit, golden.edit);
    EXPECT_EQ(back.layout, HeaderLayout(2, true));
  }
  EXPECT_EQ(journalLine(Edit::insertRows(0, 1), HeaderLayout(0, false)),
            R"({"op":"headerRow","titles":0,"header":false,"edit":{"op":"insertRows","at":0,"count":1}})"
            "\n");
}

TEST(JournalLine, EveryByteBelowSpaceAndTheTwoSpecialsAreEscaped) {
  std::string all;
  // Starts at zero, so the text holds a zero byte in front and the writer has to go by length, not
  // by a terminator.
  for (int byte = 0; byte < 0x20; ++byte) all += static_cast<char>(byte);
  // Of these, the quote and the backslash are escaped. The slash, the space, 0x7f and the two
  // bytes of a UTF-8 letter pass through unchanged.
  all += "\"\\/ \x7f\xc3\xa9";
  std::string out;
  appendJSONString(all, out);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\\\"\\\\/ \x7f\xc3\xa9\"");
  // The test for c >= 0 is needed where char is signed, because the bytes of a UTF-8 letter are
  // negative there and would count as control bytes.
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return c >= 0 && c < 0x20; }), 0);

  std::string value = std::string("tab\tlf\nquote\"back\\one\x01") + "é/";
  std::string line = journalLine(Operation::setCell(0, 0, value));
  EXPECT_EQ(line, R"({"op":"setCell","row":0,"column":0,"value":"tab\tlf\nquote\"back\\one\u0001é/"})"
                  "\n");
  EXPECT_EQ(JournalLine::decode(line).edit, Edit::operation(Operation::setCell(0, 0, value)));
  EXPECT_EQ(journalLine(Operation::setCell(0, 0, "")),
            R"({"op":"setCell","row":0,"column":0,"value":""})"
            "\n");
}

TEST(JournalLine, DecoderTakesAnyKeyOrderSpacingAndUnknownKeys) {
  struct Case {
    const char* text;
    Edit edit;
  };
  // Overlapping and unsorted ranges merge: [5,3], [1,1] and [6,4] give 1 and 5 to 9. A move that
  // is not a pair is dropped, so [4] and [1,2,3] vanish, and of two moves for the same offset the
  // later wins, leaving 0 to 9. Cells and names may carry extra items at the end, which are
  // ignored.
  std::array<Case, 6> cases = {{
      {R"( { "value" : "x" , "column" : 1, "extra": [1,{}], "row" : 2, "op" : "setCell" } )",
       Edit::operation(Operation::setCell(2, 1, "x"))},
      {R"({"op":"deleteRows","ranges":[[5,3],[1,1],[6,4]]})",
       Edit::deleteRows(IndexSet{1, 5, 6, 7, 8, 9})},
      {R"({"op":"moveRows","from":1,"count":1,"to":0,"back":false})",
       Edit::moveRows(1, 1, 0, false)},
      {R"({"op":"restoreRows","runs":[{"source":0,"count":1,"at":0,"moves":[[4],[1,2,3],[0,1],[0,9]]}]})",
       Edit::restoreRows({RestoredRun{0, 0, 1, {{0, 9}}, {}, {}}})},
      {R"({"op":"restoreRows","runs":[{"at":0,"source":0,"count":1,"cells":[[0,0,"a",true]],"names":[[0,"n",1]]}]})",
       Edit::restoreRows({RestoredRun{0, 0, 1, {}, {{0, {{0, "a"}}}}, {{0, "n"}}}})},
      {R"({"op":"renameColumn","column":0,"name":"a\/b"})", Edit::renameColumn(0, "a/b")},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JournalLine::decode(c.text).edit, c.edit);
  }
}

// One line that must not decode. The name also becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct Refused {
  const char* name;
  const char* text;
  const char* description;  // the fixed text, or "" for the decoder's own
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class JournalLineRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(JournalLineRefused, DoesNotDecode) {
  const Refused& c = GetParam();
  // Written out instead of EXPECT_THROW because the description is checked too. An exception of
  // another type leaves the test body and gtest reports it as a failure.
  try {
    JournalLine::decode(c.text);
    ADD_FAILURE() << "decoded: " << c.text;
  } catch (const JournalDecodeError& error) {
    // Texts that come from the decoder itself are not pinned, just the fact that it refuses.
    if (*c.description != '\0') {
      EXPECT_EQ(error.description(), c.description);
    }
  }
}

// Numbers must be written as integers, so 1.0 and 1e2 are refused although their values are whole,
// and 9223372036854775808 is one past the largest int64_t. A range is refused when start plus
// length does not fit, as in [9223372036854775807,1]. A headerRow inside another counts as an
// unknown operation, so layouts do not nest. The torn case is a line cut off in the middle, and
// the twoObjects case shows that nothing may follow the first object.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalLineRefused,
    ::testing::Values(
        Refused{"rangeOfOne", R"({"op":"deleteRows","ranges":[[1]]})", "a range"},
        Refused{"rangeOfThree", R"({"op":"deleteRows","ranges":[[1,1,1]]})", "a range"},
        Refused{"rangeLengthZero", R"({"op":"deleteRows","ranges":[[1,0]]})", "a range"},
        Refused{"rangeNegativeStart", R"({"op":"deleteColumns","ranges":[[-1,2]]})", "a range"},
        Refused{"rangeOverflow", R"({"op":"deleteRows","ranges":[[9223372036854775807,1]]})",
                "a range"},
        Refused{"runCountZero", R"({"op":"restoreRows","runs":[{"at":0,"source":0,"count":0}]})",
                "a run"},
        Refused{"runNegativeAt",
                R"({"op":"restoreColumns","runs":[{"at":-1,"source":0,"count":1}]})", "a run"},
        Refused{"negativeTitles",
                R"({"op":"headerRow","titles":-1,"header":true,"edit":{"op":"insertRows","at":0,"count":1}})",
                "a layout"},
        Refused{"unknownOp", R"({"op":"explode","row":1,"column":1,"value":"x"})",
                "unknown operation"},
        Refused{"nestedHeaderRow",
                R"({"op":"headerRow","titles":0,"header":true,"edit":{"op":"headerRow","titles":0,"header":true,"edit":{"op":"insertRows","at":0,"count":1}}})",
                "unknown operation"},
        Refused{"noOp", R"({"row":1,"column":1,"value":"x"})", ""},
        Refused{"opNotText", R"({"op":1,"row":1,"column":1,"value":"x"})", ""},
        Refused{"boolAsNumber", R"({"op":"setCell","row":true,"column":1,"value":"x"})", ""},
        Refused{"fraction", R"({"op":"setCell","row":1.5,"column":1,"value":"x"})", ""},
        Refused{"wholeFraction", R"({"op":"setCell","row":1.0,"column":1,"value":"x"})", ""},
        Refused{"exponent", R"({"op":"insertRows","at":1e2,"count":1})", ""},
        Refused{"twoToThe63", R"({"op":"insertRows","at":9223372036854775808,"count":1})", ""},
        Refused{"belowMin", R"({"op":"insertRows","at":-9223372036854775809,"count":1})", ""},
        Refused{"valueNotText", R"({"op":"setCell","row":1,"column":1,"value":5})", ""},
        Refused{"missingValue", R"({"op":"setCell","row":1,"column":1})", ""},
        Refused{"badUTF8", "{\"op\":\"setCell\",\"row\":1,\"column\":1,\"value\":\"\xc3\x28\"}",
                ""},
        Refused{"rawLineBreak", "{\"op\":\"setCell\",\"row\":1,\"column\":1,\"value\":\"a\nb\"}",
                ""},
        Refused{"torn", R"({"op":"setCell","row":1,"column":1,"val)", ""},
        Refused{"notAnObject", R"([{"op":"insertRows","at":0,"count":1}])", ""},
        Refused{"bareValue", R"("setCell")", ""},
        Refused{"empty", "", ""},
        Refused{"twoObjects", R"({"op":"insertRows","at":0,"count":1}{})", ""},
        Refused{"blocksNotList", R"({"op":"setCells","blocks":{}})", ""},
        Refused{"valuesNotLines", R"({"op":"setCells","row":0,"column":0,"values":["a"]})", ""},
        Refused{"headerNotBool",
                R"({"op":"headerRow","titles":0,"header":1,"edit":{"op":"insertRows","at":0,"count":1}})",
                ""},
        Refused{"runNoSource", R"({"op":"restoreRows","runs":[{"at":0,"count":1}]})", ""},
        Refused{"cellsShort",
                R"({"op":"restoreRows","runs":[{"at":0,"source":0,"count":1,"cells":[[0,1]]}]})",
                ""},
        Refused{"backNotBool", R"({"op":"moveRows","from":0,"count":1,"to":2,"back":"yes"})",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalLine, OperationHasAGenericEncoderForm) {
  Operation op = Operation::setCell(1, 2, "v");
  // The ordered form keeps op, row, column and value in the order of the journal line, so the
  // dumped text equals that line without its break.
  OrderedJson json = operationJson(op);
  EXPECT_EQ(dumpJson(json), R"({"op":"setCell","row":1,"column":2,"value":"v"})");
  // Read back through the unordered Json type, since decoding looks keys up by name and does not
  // depend on their order.
  EXPECT_EQ(decodeOperation(*parseJson(dumpJson(json))), op);
}

}  // namespace
}  // namespace tsr
