#include "core/csv/record_index.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/task.h"
#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

using testing::generatedCSV;
using testing::openText;
using testing::plainIndex;

CSVTable indexed(const std::shared_ptr<const CSVFile>& file,
                 std::optional<int64_t> chunks = std::nullopt) {
  return blockOn(file->index(chunks));
}

// Indexing with `chunks` ranges reads the file exactly as one sequential
// scan by the plain automaton does.
void expectSequential(const std::shared_ptr<const CSVFile>& file, std::optional<int64_t> chunks) {
  SCOPED_TRACE(::testing::Message() << "chunks " << (chunks ? *chunks : -1));
  const testing::PlainIndex plain = plainIndex(*file);
  const CSVTable table = indexed(file, chunks);
  EXPECT_EQ(*table.starts(), plain.starts);
  EXPECT_EQ(table.lastTerminated(), plain.lastTerminated);
  EXPECT_EQ(table.widths(), (RecordWidths{plain.delimiters, plain.last}));
  EXPECT_TRUE(table.isComplete());
}

TEST(RecordIndex, RangesStitchAsOneSequentialScanForEveryChunkCount) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    auto file = openText(generatedCSV(seed, 2000 + seed * 37));
    for (int64_t k = 1; k <= 15; ++k) expectSequential(file, k);
  }
}

// Ranges whose start state never stops mattering: without any quote every
// range might begin inside a quoted field; inside one long quoted field
// without quotes every range does.
TEST(RecordIndex, RangesWhoseStartStateAlwaysMattersStitchToo) {
  std::string plain = "a,b,c\n";
  std::string quoted = "x,\"";
  for (int i = 0; i < 3000; ++i) {
    plain += std::to_string(i) + ",v" + std::to_string(i % 7) + (i % 3 ? "\n" : "\r\n");
    quoted += "line " + std::to_string(i) + ", more\n";
  }
  quoted += "\",y\nz,\"\"\n";
  // Records longer than the first steps of the search for that point, so a
  // range's part before it may hold no record end.
  std::string wide;
  for (int i = 0; i < 40; ++i) {
    wide += "\"" + std::string(700, 'q') + "\"," + std::string(900, 'u') + ",\"a,\"\"b\"\n";
  }
  for (const auto& text : {plain, quoted, wide}) {
    auto file = openText(text);
    for (int64_t k = 1; k <= 15; ++k) expectSequential(file, k);
    expectSequential(file, 997);
  }
}

TEST(RecordIndex, ALargeFileIndexedWithAutomaticRangesReadsAsOneScan) {
  // Over 512 KiB of content, so the automatic count cuts it into ranges.
  auto file = openText(generatedCSV(9, 3 << 20));
  expectSequential(file, std::nullopt);
  expectSequential(file, 7);
  // Any count asked for reads the same, without a range per byte of a large file.
  expectSequential(file, std::numeric_limits<int64_t>::max());
}

// A boundary inside each awkward spot: the test checks the spot is where a
// range of the given count begins, and every range count up to one byte each
// reads the same records.
struct BoundaryCase {
  const char* name;
  const char* text;
  int64_t chunks;
  int64_t boundary;  // the offset where range 1 begins
  char before;       // the byte just before that boundary
};

constexpr std::array kBoundaryCases{
    BoundaryCase{"quoted LF", "ab,\"x\ny\"\nc,d\n", 2, 6, '\n'},
    BoundaryCase{"quoted CRLF split", "ab,\"x\r\ny\"\n1\n", 2, 6, '\r'},
    BoundaryCase{"CRLF split", "ab,cd\r\nef,gh\n", 2, 6, '\r'},
    BoundaryCase{"bare CR at range end", "ab,c\rd,ef\r", 2, 5, '\r'},
    BoundaryCase{"bare CR then delimiter", "a,b\r,de\r", 2, 4, '\r'},
    BoundaryCase{"doubled quote split", "a,\"x\"\"y\",b\n", 2, 5, '"'},
    BoundaryCase{"unclosed quote", "a,b\n\"c,d\ne,f\n", 2, 6, 'c'},
};

TEST(RecordIndex, BoundariesOnQuotedLineBreaksCRLFAndBareCRStitchExactly) {
  for (const auto& c : kBoundaryCases) {
    SCOPED_TRACE(c.name);
    auto file = openText(c.text);
    const int64_t n = static_cast<int64_t>(file->text().size()) - file->contentStart();
    ASSERT_EQ(file->contentStart() + n / c.chunks, c.boundary);
    ASSERT_EQ(file->text()[c.boundary - 1], static_cast<uint8_t>(c.before));
    for (int64_t k = 1; k <= n; ++k) expectSequential(file, k);
    expectSequential(file, std::numeric_limits<int64_t>::max());
  }
}

struct EndingCase {
  const char* text;
  std::vector<int64_t> starts;
  bool lastTerminated;
};

TEST(RecordIndex, RecordsEndAtLFCRLFOrBareCRAndAnUnterminatedRestIsOneRecord) {
  const std::array cases{
      EndingCase{"a,b\n1,2", {0, 4, 7}, false},
      EndingCase{"a,b\n1,2\n", {0, 4, 8}, true},
      EndingCase{"a,b\r1,2\r", {0, 4, 8}, true},
      EndingCase{"a,b\r\n1,2\r\n", {0, 5, 10}, true},
      EndingCase{"a,b\n\"c,d\ne,f\n", {0, 4, 13}, false},
      EndingCase{"\xEF\xBB\xBF" "a\n", {3, 5}, true},
      EndingCase{"\xEF\xBB\xBF", {3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int64_t k : {1, 2, 3}) {
      const CSVTable table = indexed(openText(c.text), k);
      EXPECT_EQ(*table.starts(), c.starts);
      EXPECT_EQ(table.lastTerminated(), c.lastTerminated);
    }
  }
}

TEST(RecordIndex, AnEmptyFileHasNoRecordsAndIsComplete) {
  const CSVTable table = indexed(openText(""));
  EXPECT_EQ(*table.starts(), std::vector<int64_t>{0});
  EXPECT_TRUE(table.lastTerminated());
  EXPECT_EQ(table.widths(), RecordWidths{});
  EXPECT_EQ(table.columnCount(), 0);
  EXPECT_TRUE(table.columnNames().empty());
  EXPECT_TRUE(table.isComplete());
}

TEST(RecordIndex, TitleLinesCountAsRecordsButNotForTheWidths) {
  // The title line has more delimiters than any record of the table.
  auto file = openText("T,,,,,\nx,y,z\n1,2,3\n");
  ASSERT_EQ(file->titles().count, 1);
  for (auto table : {indexed(file, 1), indexed(file, 3), file->preview(100)}) {
    EXPECT_EQ(table.recordCount(), 3);
    EXPECT_EQ(table.widths(), (RecordWidths{2, 2}));  // the last of the widest
    EXPECT_EQ(table.layout(), HeaderLayout(1, true));
    EXPECT_EQ(table.detected(), HeaderLayout(1, true));
    EXPECT_EQ(table.headerValues(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(table.columnNames(), table.headerValues());
    EXPECT_EQ(table.recordColumns(), 3);
    EXPECT_EQ(table.columnCount(), 3);
    EXPECT_EQ(table.rowCount(), 1);
  }
}

TEST(RecordIndex, HeaderLosesOnlyItsOwnLineEnding) {
  for (const char* text : {"id,\"na\r\nme\"\r\n1,2\r\n", "id,\"na\r\nme\"\n1,2\n", "id,\"na\r\nme\""}) {
    SCOPED_TRACE(text);
    const CSVTable table = indexed(openText(text));
    EXPECT_EQ(table.headerValues(), (std::vector<std::string>{"id", "na\r\nme"}));
  }
}

TEST(RecordIndex, PreviewStopsAfterTheGivenNumberOfRecords) {
  auto file = openText("h\n1\n2\n3\n4\n");
  const CSVTable two = file->preview(2);
  EXPECT_EQ(*two.starts(), (std::vector<int64_t>{0, 2, 4}));
  EXPECT_TRUE(two.lastTerminated());
  EXPECT_FALSE(two.isComplete());

  const CSVTable all = file->preview(10);
  EXPECT_EQ(*all.starts(), *indexed(file).starts());
  EXPECT_TRUE(all.isComplete());
  // Stopping on the very last record still covers the whole file.
  EXPECT_TRUE(file->preview(5).isComplete());

  for (int64_t none : {0, -3}) {
    const CSVTable empty = file->preview(none);
    EXPECT_EQ(*empty.starts(), std::vector<int64_t>{0});
    EXPECT_FALSE(empty.isComplete());
  }
}

TEST(RecordIndex, PreviewKeepsAnUnterminatedOrBareCRLastRecordOnlyBelowTheLimit) {
  auto file = openText("a\nb\nc");
  EXPECT_FALSE(file->preview(2).isComplete());
  const CSVTable three = file->preview(3);
  EXPECT_EQ(*three.starts(), (std::vector<int64_t>{0, 2, 4, 5}));
  EXPECT_FALSE(three.lastTerminated());
  EXPECT_TRUE(three.isComplete());

  const CSVTable cr = openText("a,b\rc,d,e\r")->preview(5);
  EXPECT_EQ(*cr.starts(), (std::vector<int64_t>{0, 4, 10}));
  EXPECT_TRUE(cr.lastTerminated());
  EXPECT_EQ(cr.widths(), (RecordWidths{2, 1}));
  EXPECT_TRUE(cr.isComplete());
}

// A UTF-16 file long enough to open with only its head transcoded.
std::shared_ptr<const CSVFile> partialUTF16File() {
  std::vector<uint8_t> bytes{0xFF, 0xFE};
  const std::string line = "a,b\n";
  while (bytes.size() < 300000) {
    for (char ch : line) {
      bytes.push_back(static_cast<uint8_t>(ch));
      bytes.push_back(0);
    }
  }
  auto file = CSVFile::open(std::move(bytes));
  EXPECT_TRUE(file->isPartial());
  return file;
}

TEST(RecordIndex, APartialUTF16FileIsPreviewedIncompleteAndIndexedWhole) {
  auto file = partialUTF16File();
  const CSVTable preview = file->preview(std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(preview.isComplete());
  EXPECT_TRUE(preview.lastTerminated());

  const CSVTable table = indexed(file);
  EXPECT_TRUE(table.isComplete());
  EXPECT_FALSE(table.source()->isPartial());
  EXPECT_EQ(table.recordCount(), (300000 - 2 + 7) / 8);
  EXPECT_EQ(table.cell(table.rowCount() - 1, 1), "b");
}

TEST(RecordIndex, CancellingTheCallerGivesTheUnindexedTable) {
  auto file = openText(generatedCSV(5, 3 << 20));
  auto partial = partialUTF16File();
  CancelToken token = CancelToken::make();
  token.cancel();
  CancelScope scope(token);
  for (const auto& f : {file, partial}) {
    for (std::optional<int64_t> chunks : {std::optional<int64_t>{}, std::optional<int64_t>{1}}) {
      const CSVTable table = indexed(f, chunks);
      EXPECT_EQ(*table.starts(), std::vector<int64_t>{f->contentStart()});
      EXPECT_EQ(table.recordCount(), 0);
      EXPECT_FALSE(table.isComplete());
      EXPECT_EQ(table.widths(), RecordWidths{});
      EXPECT_EQ(table.columnCount(), 0);
      EXPECT_EQ(table.source(), f);
    }
  }
  EXPECT_FALSE(file->scanChunk(0, 10, 0).has_value());
  EXPECT_FALSE(file->stateMap(0, 10).has_value());
}

TEST(RecordIndex, ChunkScanReportsTheFirstWidestAndOpenRecords) {
  auto file = openText("h,h\nab,c\"d\n1,2,3\n4,5,6\n7,");
  const int64_t size = static_cast<int64_t>(file->text().size());
  // From the middle of the first record: its rest has no delimiter.
  auto r = file->scanChunk(2, size, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ends, (std::vector<int64_t>{4, 11, 17, 23}));
  EXPECT_EQ(r->head, 0);
  EXPECT_TRUE(r->headCounts);
  EXPECT_EQ(r->maxMiddle, 2);
  EXPECT_EQ(r->widest, 3);
  EXPECT_EQ(r->tail, 1);
  EXPECT_EQ(r->finalState, 0);

  auto empty = file->scanChunk(5, 5, 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->ends.empty());
  EXPECT_EQ(empty->head, -1);
  EXPECT_EQ(empty->widest, -1);
  EXPECT_EQ(empty->finalState, 2);

  // Without a quote, a range begun inside a quoted field stays inside it.
  auto map = file->stateMap(11, 17);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ((*map)[0], 0);
  EXPECT_EQ((*map)[2], 2);
}

TEST(RecordIndex, TheEmptyTableIsMadeOnceAndShowsNothing) {
  const CSVTable& table = emptyTable();
  EXPECT_EQ(&table, &emptyTable());
  EXPECT_EQ(table.recordCount(), 0);
  EXPECT_EQ(table.rowCount(), 0);
  EXPECT_TRUE(table.isComplete());
  EXPECT_EQ(table.cell(0, 0), "");
}

}  // namespace
}  // namespace tsr
