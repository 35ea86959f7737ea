/*
 * Shows small CSV files as previews and checks the row count, type samples, widths, alignments and
 * number kinds the document derives from them. The path runs from a written file through
 * showPreview into the document's table, and from there into its book, which holds settings,
 * tallies and detected kinds. Column layout is kept as long as the column count stays the same, so
 * several tests show a second file in the same document or replace the stored lists directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/view/number_kinds.h"
#include "support/document_fixtures.h"

namespace tsr {
namespace {

using testing::DocumentAccess;
using testing::ManualServices;

// The count leaves out the header, so 5 gives six lines.
std::string records(int64_t count, const std::string& header, const std::string& row) {
  std::string text = header + "\n";
  for (int64_t i = 0; i < count; ++i) text += row + "\n";
  return text;
}

class ColumnLayoutTest : public ::testing::Test {
 protected:
  ManualServices services;

  // Writing the same name again replaces the content, which lets a test show a changed file in one
  // document.
  std::shared_ptr<const CSVFile> fileOf(const std::string& name, const std::string& content) {
    testing::writeFile(services.folder / name, content);
    return CSVFile::open(services.folder / name);
  }

  // The document is created before its file exists. That works because it does not read the file
  // here: showPreview is handed one that is already open.
  std::shared_ptr<DocumentModel> previewed(const std::string& name, const std::string& content) {
    auto document = services.file(name);
    document->showPreview(*fileOf(name, content));
    return document;
  }
};

TEST_F(ColumnLayoutTest, APreviewShowsAtMost200RecordsAndSamples1001) {
  struct Case {
    int64_t records;
    int64_t shownRows;
    int64_t sampled;
  };
  // The limits include the header record: of 10000 rows, 199 are shown (200 less the header) and
  // 1000 are sampled (1001 less the header). With 5 rows neither limit is reached.
  for (const Case& c : {Case{5, 5, 5}, Case{10000, 199, 1000}}) {
    auto document = previewed("p" + std::to_string(c.records) + ".csv",
                              records(c.records, "name,amount", "ann,12.5"));
    EXPECT_EQ(document->phase(), DocumentPhase::preview()) << c.records;
    EXPECT_EQ(document->table().rowCount(), c.shownRows) << c.records;
    ASSERT_EQ(document->book().sample().size(), 2u) << c.records;
    // A text column's tally stops once it is text; a number column counts all.
    EXPECT_FALSE(document->book().sample()[0].number) << c.records;
    EXPECT_EQ(document->book().sample()[1].values, c.sampled) << c.records;
    EXPECT_EQ(document->columnWidths().size(), 2u);
    EXPECT_EQ(document->columnAlignments(),
              (std::vector<ColumnAlignment>{ColumnAlignment::leading, ColumnAlignment::trailing}));
  }
}

TEST_F(ColumnLayoutTest, WidthsStayWhileTheColumnCountHolds) {
  auto document = services.file("w.csv");
  document->showPreview(*fileOf("w.csv", "a,b\n1,2\n"));
  // A width of 250 cannot come from these one-character cells, so finding it later proves that it
  // was kept.
  ASSERT_TRUE(DocumentAccess::columnLayout(*document).resize(1, 250));
  document->showPreview(*fileOf("w.csv", "a,b\n3,4\n5,6\n"));
  EXPECT_EQ(document->columnWidths()[1], 250);
  document->showPreview(*fileOf("w.csv", "a,b,c\n3,4,5\n"));
  // A third column discards the whole list, the resized width included. One character gives 7 + 16
  // = 23, raised to 60.
  EXPECT_EQ(document->columnWidths(), (std::vector<double>{60, 60, 60}));
}

// A left or right setting wins first, then a text or number choice, then the sampled values. An
// automatic setting, like a missing one, passes the decision on to the next step.
TEST_F(ColumnLayoutTest, AlignmentBySettingThenType) {
  struct Case {
    const char* what;
    std::optional<ColumnAlignSetting> align;
    std::optional<ColumnTypeSetting> type;
    const char* values;  // the sampled cells of the column
    ColumnAlignment expected;
  };
  const std::vector<Case> cases = {
      {"right over text", ColumnAlignSetting::right, {}, "x", ColumnAlignment::trailing},
      {"left over numbers", ColumnAlignSetting::left, {}, "1", ColumnAlignment::leading},
      {"automatic numbers", ColumnAlignSetting::automatic, {}, "1", ColumnAlignment::trailing},
      {"sampled numbers", {}, {}, "1", ColumnAlignment::trailing},
      {"sampled text", {}, {}, "x", ColumnAlignment::leading},
      {"sampled dates", {}, {}, "2024-01-02", ColumnAlignment::leading},
      {"numbers chosen as text", {}, ColumnTypeSetting::text, "1", ColumnAlignment::leading},
      {"text chosen as numbers", {}, ColumnTypeSetting::number, "x", ColumnAlignment::trailing},
      {"automatic setting", {}, ColumnTypeSetting::automatic, "1", ColumnAlignment::trailing},
      {"right beats a text choice", ColumnAlignSetting::right, ColumnTypeSetting::text, "x",
       ColumnAlignment::trailing},
  };
  for (const Case& c : cases) {
    auto document = services.file("a.csv");
    // Settings are in place before the preview, which is when the alignments are worked out.
    if (c.align) document->book().setAlignSetting(0, *c.align);
    if (c.type) document->book().setTypeSetting(0, *c.type);
    document->showPreview(*fileOf("a.csv", std::string("v\n") + c.values + "\n" + c.values + "\n"));
    EXPECT_EQ(document->columnAlignments(), std::vector<ColumnAlignment>{c.expected}) << c.what;
  }
}

TEST_F(ColumnLayoutTest, AReopenedNewSheetShowsItsFullSizeAllLeading) {
  // An untitled sheet has a size but no content, so the 1000 rows and 26 columns must come from
  // the draft and not from base.csv.
  const Draft draft = services.store().createUntitled({}, SheetSize{1000, 26});
  auto document = services.reopened(draft);
  document->showPreview(*CSVFile::open(draft.folder / "base.csv"));
  EXPECT_EQ(document->table().rowCount(), 1000);
  EXPECT_EQ(document->table().columnCount(), 26);
  ASSERT_EQ(document->book().sample().size(), 26u);
  // The filled-up cells are blank and leave each tally in its initial state, which is why the
  // columns are leading.
  for (const TypeTally& tally : document->book().sample()) EXPECT_EQ(tally, TypeTally{});
  EXPECT_EQ(document->columnAlignments(),
            std::vector<ColumnAlignment>(26, ColumnAlignment::leading));
  EXPECT_EQ(document->columnWidths().size(), 26u);
}

TEST_F(ColumnLayoutTest, ExtendingAddsTitleWidthsAndNeverShrinks) {
  auto document = previewed("e.csv", "abc,abcdefghij," + std::string(200, 'x') + "\n1,2,3\n");
  const std::vector<double> before = document->columnWidths();
  document->extendColumnLayout();
  // There are already three widths for three columns, so nothing is added or recalculated.
  EXPECT_EQ(document->columnWidths(), before);

  // With both lists emptied, extending must supply all three columns, with widths from the titles
  // alone.
  DocumentAccess::columnLayout(*document).replace({}, {});
  document->extendColumnLayout();
  // 3 × 7 + 16 = 37 is raised to 60; 10 × 7 + 16 = 86; 200 characters give 320.
  EXPECT_EQ(document->columnWidths(), (std::vector<double>{60, 86, 320}));
  EXPECT_EQ(document->columnAlignments(), std::vector<ColumnAlignment>(3, ColumnAlignment::trailing));
}

TEST_F(ColumnLayoutTest, DetectedNumberKindsAreKeptUntilTheColumnCountChanges) {
  auto document = previewed("k.csv", "Fee,Unit price,Qty,Name\n1.50,3.25,1,a\n2.25,4.5,2,b\n");
  const std::vector<std::optional<NumberKind>> expected = {
      NumberKind::money, NumberKind::price, NumberKind::count, std::nullopt};
  EXPECT_EQ(document->detectedNumberKinds(), expected);
  EXPECT_EQ(document->book().detectedKinds(), expected);
  const NumberKinds::Column fee = document->numberKindColumn(0);
  EXPECT_EQ(fee.name, "Fee");
  EXPECT_TRUE(fee.isNumber);
  // Both data rows hold a number; the header is not counted.
  EXPECT_EQ(fee.tally.values, 2);

  // A stale list of the right length is what the cache answers ...
  document->book().setDetectedKinds(std::vector<std::optional<NumberKind>>(4, NumberKind::count));
  // The true kind of this column is money. The wrong answer shows that a list is checked by its
  // length of 4 and not by its content.
  EXPECT_EQ(document->detectedNumberKinds()[0], NumberKind::count);
  // ... and one of another length is built again.
  document->book().setDetectedKinds(std::vector<std::optional<NumberKind>>(2, NumberKind::count));
  EXPECT_EQ(document->detectedNumberKinds(), expected);
}

}  // namespace
}  // namespace tsr
