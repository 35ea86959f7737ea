#include "core/view/text_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/csv_writer.h"
#include "core/csv/dialect.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/view/key_sort.h"
#include "tests/support/csv_fixtures.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using ViewEngine::TextPart;

// One cell as a cell walk hands it over: its bytes (none for a missing
// field), whether they are raw windows-1252 bytes, and the decoded text.
struct Cell {
  std::optional<std::string> bytes;
  bool windows1252 = false;

  std::string text() const {
    if (!bytes) return "";
    if (!windows1252) return *bytes;
    std::vector<uint8_t> utf8;
    const std::vector<uint8_t> raw(bytes->begin(), bytes->end());
    Dialect::Encoding::appendWindows1252(raw, 0, static_cast<int64_t>(raw.size()), utf8);
    return std::string(utf8.begin(), utf8.end());
  }
};

Cell utf8Cell(std::string text) { return {std::move(text), false}; }

TextPart partOf(const std::vector<Cell>& cells, size_t lower, size_t upper, const TextCollation& collation) {
  TextPart part;
  part.reserve(upper - lower);
  std::vector<uint8_t> buffer;
  for (size_t row = lower; row < upper; ++row) {
    const Cell& cell = cells[row];
    const auto* bytes = cell.bytes ? reinterpret_cast<const uint8_t*>(cell.bytes->data()) : nullptr;
    ViewEngine::textCell(part, static_cast<uint32_t>(row), bytes, cell.bytes ? cell.bytes->size() : 0,
                         cell.windows1252, collation, buffer);
  }
  return part;
}

// The column cut into `chunks` consecutive parts, merged.
TextPart mergedPart(const std::vector<Cell>& cells, size_t chunks, const TextCollation& collation) {
  std::vector<TextPart> parts;
  for (size_t i = 0; i < chunks; ++i)
    parts.push_back(partOf(cells, i * cells.size() / chunks, (i + 1) * cells.size() / chunks, collation));
  return ViewEngine::mergeParts(std::move(parts));
}

SortedColumn textOrderOf(const std::vector<Cell>& cells, const TextCollation& collation, size_t chunks = 1,
                         std::atomic<int>* reads = nullptr) {
  return ViewEngine::orderText(mergedPart(cells, chunks, collation), [&cells, reads](uint32_t row) {
    if (reads) ++*reads;
    return cells[row].text();
  }, collation);
}

// The reference: a stable sort of the decoded texts by the locale's
// comparison, a group wherever neighbours do not compare the same; texts of
// nothing but spaces and tabs are blanks.
SortedColumn referenceOrder(const std::vector<std::string>& texts, const TextCollation& collation) {
  SortedColumn column;
  for (size_t row = 0; row < texts.size(); ++row) {
    const bool blank = std::all_of(texts[row].begin(), texts[row].end(), [](char c) { return c == ' ' || c == '\t'; });
    (blank ? column.blanks : column.order).push_back(static_cast<uint32_t>(row));
  }
  std::stable_sort(column.order.begin(), column.order.end(),
                   [&](uint32_t a, uint32_t b) { return collation.compare(texts[a], texts[b]) < 0; });
  for (size_t i = 0; i < column.order.size(); ++i)
    column.startsGroup.push_back(i == 0 || collation.compare(texts[column.order[i - 1]], texts[column.order[i]]) != 0);
  return column;
}

SortedColumn referenceOrder(const std::vector<Cell>& cells, const TextCollation& collation) {
  std::vector<std::string> texts;
  for (const Cell& cell : cells) texts.push_back(cell.text());
  return referenceOrder(texts, collation);
}

// Texts that the weight table covers, that it does not, and that tie.
std::vector<Cell> randomColumn(std::mt19937_64& random, size_t rows, bool windows1252Table, bool foreign) {
  static const std::vector<std::string> pieces = {
      "a", "A", "b", "B", "river", "River", "RIVER", "stone", "z", "Z", "0", "7", " ", "-", "'", "_", ".",
      "\xC3\xA9",          // é
      "\xC3\x89",          // É
      "\xC3\xB6",          // ö
      "\xC3\x9F",          // ß
      "ss", "SS", "oe",
      "\xC3\xA6",          // æ
      "\xC3\xB1",          // ñ
      "\xC5\x81",          // Ł
      "\xC2\xAD",          // soft hyphen
      "\xC3\xA5",          // å
      "\xC3\xBE",          // þ
      // Windows-1252 bytes of Ã with Š or a soft hyphen are also the UTF-8
      // of Ê and í: only the right reading gives the right key.
      "\xC3\x83", "\xC5\xA0", "\xC3\x8A", "\xC3\xAD",
  };
  static const std::vector<std::string> foreignPieces = {
      "e\xCC\x81",         // e and a combining acute
      "\xE4\xB8\xAD\xE6\x96\x87",  // CJK
      "\t", "\n", "\xE2\x82\xAC",  // the euro sign
  };
  std::vector<Cell> cells;
  for (size_t row = 0; row < rows; ++row) {
    const uint64_t kind = random() % 20;
    if (kind == 0) {
      cells.push_back(random() % 2 ? Cell{} : utf8Cell(random() % 2 ? "  " : " \t"));
      continue;
    }
    std::string text;
    const size_t length = random() % 9 == 0 ? 12 + random() % 20 : 1 + random() % 4;  // some past 24 key bytes
    for (size_t i = 0; i < length; ++i) {
      if (foreign && random() % 40 == 0) text += foreignPieces[random() % foreignPieces.size()];
      else text += pieces[random() % pieces.size()];
    }
    // A windows-1252 table's raw fields are single bytes; an edited cell stays UTF-8.
    Cell cell = utf8Cell(text);
    if (windows1252Table && random() % 4 != 0 && CSVWriter::encodableInWindows1252(text)) {
      std::vector<uint8_t> bytes;
      Dialect::Encoding::appendEncoded(text, TextForm::windows1252, std::nullopt, bytes);
      cell = Cell{std::string(bytes.begin(), bytes.end()), true};
    }
    cells.push_back(cell);
  }
  return cells;
}

TEST(TextOrderTest, MatchesAStableSortByTheLocale) {
  struct Case {
    const char* locale;
    bool windows1252;
    bool foreign;
    size_t chunks;
  };
  const std::array<Case, 10> cases = {{
      {"en_US", false, false, 1},
      {"en_US", false, false, 7},
      {"en_US", true, false, 3},
      {"en_US", false, true, 1},
      {"en_US", true, true, 5},
      {"de_DE", false, false, 1},
      {"de_DE", true, true, 4},
      {"sv_SE", false, false, 2},
      {"cs_CZ", false, false, 1},  // no table: every cell through the locale's comparison
      {"th", true, true, 3},
  }};
  std::mt19937_64 random(26);
  for (const Case& c : cases) {
    const TextCollation collation{icu::Locale(c.locale)};
    for (size_t rows : {0u, 1u, 40u, 3000u}) {
      const auto cells = randomColumn(random, rows, c.windows1252, c.foreign);
      const auto expected = referenceOrder(cells, collation);
      const auto got = textOrderOf(cells, collation, std::min(c.chunks, std::max<size_t>(rows, 1)));
      const std::string label = std::string(c.locale) + " rows " + std::to_string(rows) +
                                (c.windows1252 ? " windows-1252" : "") + (c.foreign ? " foreign" : "");
      EXPECT_EQ(got.order, expected.order) << label;
      EXPECT_EQ(got.startsGroup, expected.startsGroup) << label;
      EXPECT_EQ(got.blanks, expected.blanks) << label;
      EXPECT_TRUE(got.misfits.empty());
    }
  }
}

// A two-column table whose first column holds the texts, every field quoted
// (the texts hold line breaks and tabs); in a windows-1252 table each text is
// stored in that code page where it can be, else as its UTF-8 bytes, which
// the table then reads as windows-1252 characters.
CSVTable tableOfTexts(const std::vector<std::string>& texts, bool windows1252) {
  std::string csv = "v,w\n";
  for (const std::string& text : texts) {
    std::string field = text;
    if (windows1252 && CSVWriter::encodableInWindows1252(text)) {
      std::vector<uint8_t> bytes;
      Dialect::Encoding::appendEncoded(text, TextForm::windows1252, std::nullopt, bytes);
      field.assign(bytes.begin(), bytes.end());
    }
    csv += "\"" + field + "\",x\n";
  }
  CSVTable table = testing::tableOf(csv, 0, true);
  Dialect& dialect = testing::TableAccess::dialect(table);
  dialect.delimiter = ',';
  dialect.quote = '"';
  dialect.encoding = windows1252 ? Dialect::Encoding::windows1252 : Dialect::Encoding::utf8;
  return table;
}

TEST(TextOrderTest, OrdersWhatTheOverlayShowsLikeAStableSortByTheLocale) {
  struct Case {
    const char* locale;
    bool windows1252;
    size_t rows;  // one chunk holds 16,384
  };
  const std::array<Case, 8> cases = {{
      {"en_US", false, 500},
      {"en_US", true, 500},
      {"en_US", false, 40000},
      {"en_US", true, 40000},
      {"de_DE", false, 500},
      {"de_DE", true, 500},
      {"de_DE", false, 40000},
      {"de_DE", true, 40000},
  }};
  std::mt19937_64 random(2609);
  std::mt19937 edits(2610);
  for (const Case& c : cases) {
    const TextCollation collation{icu::Locale(c.locale)};
    ASSERT_NE(collation.table(), nullptr) << c.locale;
    // Columns with foreign cells go through the mixed order, the others
    // through the keyed one.
    for (bool foreign : {false, true}) {
      std::vector<std::string> texts;
      for (const Cell& cell : randomColumn(random, c.rows, false, foreign)) texts.push_back(cell.text());
      const CSVTable table = tableOfTexts(texts, c.windows1252);
      ASSERT_EQ(table.rowCount(), static_cast<int64_t>(c.rows));
      Overlay overlay;
      const auto edited = randomColumn(random, 60, false, foreign);
      for (const Cell& cell : edited) {
        const auto row = static_cast<int64_t>(edits() % static_cast<uint32_t>(overlay.rowCount(table)));
        // Column edits may have left no column for a while.
        if (overlay.columnLimit(table) == 0) overlay.apply(Edit::insertColumns(0, 1), table);
        overlay.apply(Edit::operation(Operation::setCell(row, 0, cell.text())), table);
        testing::randomEdit(overlay, table, edits);
      }
      if (overlay.columnLimit(table) == 0) overlay.apply(Edit::insertColumns(0, 1), table);
      ASSERT_TRUE(overlay.rowAxis().has_value());
      const int64_t shownRows = overlay.rowCount(table);
      std::vector<std::string> shown;
      for (int64_t row = 0; row < shownRows; ++row) shown.push_back(table.cell(row, 0, overlay));
      const SortedColumn expected = referenceOrder(shown, collation);
      const SortedColumn got = blockOn(ViewEngine::textOrder(table, overlay, 0, collation));
      const std::string label = std::string(c.locale) + " rows " + std::to_string(c.rows) +
                                (c.windows1252 ? " windows-1252" : " UTF-8") + (foreign ? " foreign" : "");
      EXPECT_EQ(got.order, expected.order) << label;
      EXPECT_EQ(got.startsGroup, expected.startsGroup) << label;
      EXPECT_EQ(got.blanks, expected.blanks) << label;
      EXPECT_TRUE(got.misfits.empty()) << label;
    }
  }
}

TEST(TextOrderTest, RawFieldsAndEditsAreEachReadInTheirOwnEncoding) {
  // The windows-1252 bytes of ÃŠ are also the UTF-8 of Ê, and the UTF-8 of
  // í is also the windows-1252 of Ã and a soft hyphen: a wrong reading gives
  // a key among other letters. No cell here is foreign, so keys decide.
  const TextCollation collation{icu::Locale("en_US")};
  const std::vector<std::string> texts = {"F", "\xC3\x83\xC5\xA0", "B", "E", "A", "J", "H"};
  const CSVTable table = tableOfTexts(texts, true);
  Overlay overlay;
  overlay.apply(Edit::operation(Operation::setCell(5, 0, "\xC3\xAD")), table);  // í
  overlay.apply(Edit::insertRows(2, 1), table);
  overlay.apply(Edit::operation(Operation::setCell(2, 0, "C")), table);
  std::vector<std::string> shown;
  for (int64_t row = 0; row < overlay.rowCount(table); ++row) shown.push_back(table.cell(row, 0, overlay));
  const SortedColumn expected = referenceOrder(shown, collation);
  const SortedColumn got = blockOn(ViewEngine::textOrder(table, overlay, 0, collation));
  EXPECT_EQ(got.order, expected.order);
  EXPECT_EQ(got.startsGroup, expected.startsGroup);
}

TEST(TextOrderTest, AnEmptyOrAllBlankColumn) {
  const TextCollation collation{icu::Locale("en_US")};
  const CSVTable empty = tableOfTexts({}, false);
  const SortedColumn none = blockOn(ViewEngine::textOrder(empty, Overlay(), 0, collation));
  EXPECT_TRUE(none.order.empty() && none.startsGroup.empty() && none.blanks.empty() && none.misfits.empty());
  const CSVTable blank = tableOfTexts({"", " ", "\t ", ""}, false);
  const SortedColumn blanks = blockOn(ViewEngine::textOrder(blank, Overlay(), 0, collation));
  EXPECT_TRUE(blanks.order.empty() && blanks.startsGroup.empty());
  EXPECT_EQ(blanks.blanks, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(TextOrderTest, CaseVariantsAreOneGroupInRowOrder) {
  const TextCollation collation{icu::Locale("en_US")};
  std::vector<Cell> cells(10, Cell{});
  cells[5] = utf8Cell("river");
  cells[2] = utf8Cell("River");
  cells[9] = utf8Cell("RIVER");
  cells[1] = utf8Cell("stone");
  const auto column = textOrderOf(cells, collation);
  EXPECT_EQ(column.order, (std::vector<uint32_t>{2, 5, 9, 1}));
  EXPECT_EQ(column.startsGroup, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(column.blanks, (std::vector<uint32_t>{0, 3, 4, 6, 7, 8}));
  EXPECT_EQ(ViewEngine::rows(column, false), (std::vector<uint32_t>{1, 2, 5, 9, 0, 3, 4, 6, 7, 8}));
}

TEST(TextOrderTest, TiesDecodeEachDistinctTextOnce) {
  const TextCollation collation{icu::Locale("de_DE")};
  std::vector<Cell> cells;
  for (int i = 0; i < 1000; ++i) cells.push_back(utf8Cell("\xC3\x89" "clair"));  // Éclair
  cells.push_back(utf8Cell("\xC3\xA9" "clair"));                                // éclair
  std::atomic<int> reads = 0;
  const auto column = textOrderOf(cells, collation, 3, &reads);
  EXPECT_EQ(reads.load(), 2);
  ASSERT_EQ(column.order.size(), 1001u);
  for (uint32_t i = 0; i < 1001; ++i) {
    EXPECT_EQ(column.order[i], i);
    EXPECT_EQ(column.startsGroup[i], i == 0);
  }
}

TEST(TextOrderTest, KeysBeyondTheWordsDecideTheOrder) {
  const TextCollation collation{icu::Locale("en_US")};
  const std::string common(24, 'm');
  const std::vector<Cell> cells = {utf8Cell(common + "b"), utf8Cell(common + "a"), utf8Cell(common),
                                   utf8Cell(common + "A")};
  const auto column = textOrderOf(cells, collation);
  EXPECT_EQ(column.order, (std::vector<uint32_t>{2, 1, 3, 0}));
  EXPECT_EQ(column.startsGroup, (std::vector<bool>{true, true, false, true}));
}

TEST(TextPartTest, ClassesWordsAndLongKeys) {
  const TextCollation collation{icu::Locale("en_US")};
  std::vector<Cell> cells = {
      Cell{},                      // 0 missing: blank
      utf8Cell(""),                // 1 blank
      utf8Cell("   "),             // 2 blank
      utf8Cell("\t\t"),            // 3 blank
      utf8Cell("\xC2\xA0"),        // 4 a no-break space: keyed
      utf8Cell("a\tb"),            // 5 foreign
      utf8Cell(std::string(24, 'x')),  // 6 exactly 24 key bytes
      utf8Cell(std::string(25, 'x')),  // 7 one more
      Cell{"\xE9", true},          // 8 é in a windows-1252 field
      utf8Cell("\xC3\xA9"),        // 9 é as edited text
      utf8Cell("abc"),             // 10
  };
  const TextPart part = mergedPart(cells, 2, collation);
  EXPECT_EQ(part.blanks, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(part.rows, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(part.foreign, (std::vector<uint32_t>{5}));
  EXPECT_EQ(part.plain, (std::vector<bool>{false, false, true, true, false, false, true}));
  EXPECT_EQ(part.foreignAt, (std::vector<bool>{false, true, false, false, false, false, false}));
  EXPECT_EQ(part.longRows, (std::vector<uint32_t>{7}));
  EXPECT_EQ(part.longKey(7).size(), 25u);
  EXPECT_TRUE(part.longKey(6).empty());

  std::vector<uint8_t> key;
  ASSERT_EQ(collation.key(reinterpret_cast<const uint8_t*>("abc"), 3, false, key), 1);
  ASSERT_EQ(key.size(), 3u);
  const uint64_t expectedWord = (uint64_t{key[0]} << 56) | (uint64_t{key[1]} << 48) | (uint64_t{key[2]} << 40);
  EXPECT_EQ(part.words[0][6], expectedWord);
  EXPECT_EQ(part.words[1][6], 0u);
  EXPECT_EQ(part.words[2][6], 0u);

  // The same é keys alike either way, but hashes as the bytes it came as.
  std::vector<uint8_t> of24, of25, ofRaw, ofEdited;
  ViewEngine::fullKey(part, 2, of24);
  ViewEngine::fullKey(part, 3, of25);
  ViewEngine::fullKey(part, 4, ofRaw);
  ViewEngine::fullKey(part, 5, ofEdited);
  EXPECT_EQ(of24.size(), 24u);
  EXPECT_EQ(of25.size(), 25u);
  EXPECT_TRUE(std::equal(of24.begin(), of24.end(), of25.begin()));
  EXPECT_EQ(ofRaw, ofEdited);
  EXPECT_NE(part.hashes[4], part.hashes[5]);
}

TEST(TextPartTest, MergingKeepsRowsAndArenasAligned) {
  const TextCollation collation{icu::Locale("en_US")};
  std::mt19937_64 random(4);
  const auto cells = randomColumn(random, 500, true, true);
  const TextPart whole = mergedPart(cells, 1, collation);
  const TextPart pieces = mergedPart(cells, 9, collation);
  EXPECT_EQ(pieces.rows, whole.rows);
  EXPECT_EQ(pieces.words, whole.words);
  EXPECT_EQ(pieces.plain, whole.plain);
  EXPECT_EQ(pieces.hashes, whole.hashes);
  EXPECT_EQ(pieces.foreign, whole.foreign);
  EXPECT_EQ(pieces.blanks, whole.blanks);
  EXPECT_EQ(pieces.longRows, whole.longRows);
  EXPECT_EQ(pieces.longArena, whole.longArena);
  EXPECT_EQ(pieces.longEnds, whole.longEnds);
  EXPECT_FALSE(whole.longRows.empty());
}

}  // namespace
}  // namespace tsr
