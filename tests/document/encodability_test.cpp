/*
 * Checks which texts and edits can be written in an encoding, first against a fixed table and then
 * against the writer itself. The table covers single texts and rows of cells. The random test
 * builds a fresh overlay in each round over one windows-1252 file and compares the answer of
 * editsEncodable with whether CSVWriter::output throws notEncodable.
 */
#include "core/document/encodability.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/csv_writer.h"
#include "support/document_fixtures.h"

namespace tsr {
namespace {

using Encoding = Dialect::Encoding;

TEST(EncodabilityTest, OneTextAndOneRowAnswerByTheEncoding) {
  struct Case {
    const char* text;
    bool windows1252;
  };
  // Windows-1252 puts the euro sign at byte 0x80, so no byte is left for U+0080, while the
  // unassigned byte 0x81 stands for U+0081 itself.
  const std::array<Case, 8> cases{{{"caf\u00e9", true},
                                   {"\u20ac and \u2030", true},
                                   {"\u0081", true},
                                   {"\u0080", false},
                                   {"\u2192", false},
                                   {"\u0100", false},
                                   {"\U0001F600", false},
                                   {"", true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textEncodable(c.text, Encoding::windows1252), c.windows1252);
    // The plain cell is always encodable, so the other one decides for the whole row.
    EXPECT_EQ(cellsEncodable({{0, "plain"}, {3, c.text}}, Encoding::windows1252), c.windows1252);
    for (Encoding other : {Encoding::utf8, Encoding::utf16LE, Encoding::utf16BE}) {
      EXPECT_TRUE(textEncodable(c.text, other));
      EXPECT_TRUE(cellsEncodable({{3, c.text}}, other));
    }
  }
  EXPECT_TRUE(cellsEncodable({}, Encoding::windows1252));
}

// The answer the save flows ask first is the writer's own: it refuses
// exactly the overlays that the check calls not encodable.
TEST(EncodabilityTest, TheCheckAgreesWithTheWriterOnRandomEdits) {
  testing::ManualServices services;
  // The lone byte 0xFC is not valid UTF-8, which keeps the file from being read as UTF-8; the
  // assertion below guards that premise.
  const auto path = services.folder.write("legacy.csv", "name,city\nAda,Z\xfcrich\nBob,Rome\nCy,Oslo\n");
  const CSVTable table = CSVFile::open(path)->preview(1 << 20);
  ASSERT_EQ(table.dialect().encoding, Encoding::windows1252);
  const std::array<const char*, 6> texts{"x", "\u00e9", "\u20ac", "\u2192", "\u0100", "\u00ff"};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Overlay overlay;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
      const char* text = texts[random() % texts.size()];
      if (random() % 4 == 0) {
        (void)overlay.apply(Edit::renameColumn(random() % 2, text), table);
      } else {
        (void)overlay.apply(Edit::operation(Operation::setCell(random() % 3, random() % 2, text)), table);
      }
    }
    bool writerRefused = false;
    try {
      (void)CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
    } catch (const AppError& error) {
      // An AppError of another kind counts as not refused, so it shows up as a disagreement when
      // the check says no.
      writerRefused = error.kind() == AppError::Kind::notEncodable;
    }
    EXPECT_EQ(editsEncodable(overlay, Encoding::windows1252), !writerRefused);
  }
}

}  // namespace
}  // namespace tsr
