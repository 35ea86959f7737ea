#include "core/csv/field_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::string stringOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(FieldCursorTest, SpansAndContentBytes) {
  auto bytes = bytesOf("\"ab\"cd,\"a\"\"b\",x,\"open");
  auto spans = FieldCursor::spans(bytes, 0, static_cast<int64_t>(bytes.size()), ',', '"');
  const std::vector<FieldSpan> expected = {{0, 6, 3}, {7, 13, 12}, {14, 15, -1}, {16, 21, 21}};
  EXPECT_EQ(spans, expected);
  EXPECT_EQ(stringOf(spans[0].bytes(bytes, '"')), "abcd");
  EXPECT_EQ(stringOf(spans[1].bytes(bytes, '"')), "a\"b");
  EXPECT_EQ(stringOf(spans[2].bytes(bytes, '"')), "x");
  EXPECT_EQ(stringOf(spans[3].bytes(bytes, '"')), "open");
  EXPECT_EQ(spans[1].text(bytes, '"', TextForm::utf8), "a\"b");
  EXPECT_TRUE((FieldSpan{5, 5, -1}).bytes(bytes, '"').empty());
}

// A cell is found by stopping the cursor at its field: every field reached
// that way is the one the whole split gives, and a field past the last is
// none.
TEST(FieldCursorTest, SeekFindsWhatTheWholeSplitFinds) {
  const std::array<std::string_view, 9> records{
      "", "a", ",", "a,\"b,c\",d", "\"x\"\"y\"z,w", "\"open,quote", "\"a\"\"", ",,\"\",", "\"\"\"\",x",
  };
  for (std::string_view record : records) {
    const auto bytes = bytesOf(record);
    const auto to = static_cast<int64_t>(bytes.size());
    const std::vector<FieldSpan> all = FieldCursor::spans(bytes, 0, to, ',', '"');
    const auto count = static_cast<int64_t>(all.size());
    for (int64_t column = -1; column <= count; ++column) {
      FieldCursor cursor(bytes.data(), 0, to, ',', '"');
      FieldSpan span;
      const bool found = cursor.seek(column, span);
      ASSERT_EQ(found, column >= 0 && column < count) << record << " column " << column;
      if (found) {
        EXPECT_EQ(span, all[static_cast<size_t>(column)]) << record << " column " << column;
      }
    }
  }
}

// A cursor walks only its record: a delimiter or quote past `to` is not seen.
TEST(FieldCursorTest, StaysInsideTheRecordRange) {
  const auto bytes = bytesOf("x,\"a,b\"\n\"c,d");
  const std::vector<FieldSpan> expected = {{2, 7, 6}};
  EXPECT_EQ(FieldCursor::spans(bytes, 2, 7, ',', '"'), expected);
  const std::vector<FieldSpan> open = {{8, 11, 11}};
  EXPECT_EQ(FieldCursor::spans(bytes, 8, 11, ',', '"'), open);  // "c, cut before d
}

}  // namespace
}  // namespace tsr
