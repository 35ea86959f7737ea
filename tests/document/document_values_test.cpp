/*
 * Pins how the small document value types behave: their text words, their equality, and the
 * arithmetic of ranges and selections. The enum tests feed a list of cases and a hand-written
 * table to expectWords, which checks the two against each other in both directions, and a second
 * test covers texts that must not decode. The remaining tests build ranges, selections and
 * payload-carrying values directly and compare them. No state is shared between tests, so they can
 * run in any order.
 */
#include "core/document/document_values.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tsr {
namespace {

// The words of every case as telemetry and files carry them, written out
// here so that a changed table shows up.
template <class Enum>
struct Word {
  Enum value;
  // A view of a string literal in the tables below, so it stays valid for the whole run, also
  // inside the set in expectWords.
  std::string_view raw;
};

// The callers wrap rawValue in a lambda because it accepts many enums, so its bare name could not
// fix the type Raw. The parsers have one name per enum and are passed as they are.
template <class Enum, size_t N, size_t M, class Raw, class Parse>
void expectWords(const std::array<Enum, N>& allCases, const std::array<Word<Enum>, M>& words,
                 Raw raw, Parse parse) {
  // The two sizes are deduced separately so that a mismatch stops the build with this message. The
  // loop relies on it too: it runs to N but also indexes words, which has M entries.
  static_assert(N == M, "every case has its word");
  std::set<std::string_view> seen;
  for (size_t i = 0; i < N; ++i) {
    // Compares position by position, so a reordered list fails here even when every word is still
    // right.
    EXPECT_EQ(allCases[i], words[i].value) << "declaration order at " << i;
    EXPECT_EQ(raw(words[i].value), words[i].raw);
    // The parser returns an optional, which equals a plain value only when it holds that value. A
    // word that fails to decode therefore fails here as well.
    EXPECT_EQ(parse(words[i].raw), words[i].value) << words[i].raw;
    // insert reports false in second when the word is already in the set, which catches two cases
    // of one enum sharing a word.
    EXPECT_TRUE(seen.insert(words[i].raw).second) << words[i].raw;
  }
}

// The naming style differs by enum, so a word cannot be derived from its case name by one rule:
// launchArgument and doubleClick stay in camel case, while sheetNotEmpty becomes sheet_not_empty.
TEST(DocumentValuesTest, EveryCaseHasItsRawValueAndDecodesBack) {
  expectWords(
      kAllOpenSources,
      std::array<Word<OpenSource>, 6>{{{OpenSource::finder, "finder"},
                                       {OpenSource::recent, "recent"},
                                       {OpenSource::dialog, "dialog"},
                                       {OpenSource::drop, "drop"},
                                       {OpenSource::paste, "paste"},
                                       {OpenSource::launchArgument, "launchArgument"}}},
      [](OpenSource v) { return rawValue(v); }, openSourceFromRawValue);
  expectWords(
      kAllEditVias,
      std::array<Word<EditVia>, 3>{{{EditVia::doubleClick, "doubleClick"},
                                    {EditVia::returnKey, "returnKey"},
                                    {EditVia::typing, "typing"}}},
      [](EditVia v) { return rawValue(v); }, editViaFromRawValue);
  expectWords(
      kAllClearVias,
      std::array<Word<ClearVia>, 2>{{{ClearVia::key, "key"}, {ClearVia::menu, "menu"}}},
      [](ClearVia v) { return rawValue(v); }, clearViaFromRawValue);
  expectWords(
      kAllPasteRefusals,
      std::array<Word<PasteRefusal>, 7>{
          {{PasteRefusal::sheetNotEmpty, "sheet_not_empty"},
           {PasteRefusal::nothingToPaste, "nothing_to_paste"},
           {PasteRefusal::noActiveCell, "no_active_cell"},
           {PasteRefusal::tooLarge, "too_large"},
           {PasteRefusal::notIndexed, "not_indexed"},
           {PasteRefusal::saving, "saving"},
           {PasteRefusal::draftChoicePending, "draft_choice_pending"}}},
      [](PasteRefusal v) { return rawValue(v); }, pasteRefusalFromRawValue);
  expectWords(
      kAllScrollVias,
      std::array<Word<ScrollVia>, 2>{
          {{ScrollVia::wheel, "wheel"}, {ScrollVia::scroller, "scroller"}}},
      [](ScrollVia v) { return rawValue(v); }, scrollViaFromRawValue);
  // An acronym counts as one word in snake case: notCSV becomes not_csv.
  expectWords(
      kAllDropRefusals,
      std::array<Word<DropRefusal>, 2>{
          {{DropRefusal::notAFile, "not_a_file"}, {DropRefusal::notCSV, "not_csv"}}},
      [](DropRefusal v) { return rawValue(v); }, dropRefusalFromRawValue);
  expectWords(
      kAllNoticeAlerts,
      std::array<Word<NoticeAlert>, 3>{{{NoticeAlert::copyTooLarge, "copy_too_large"},
                                        {NoticeAlert::pasteLeftOut, "paste_left_out"},
                                        {NoticeAlert::tooManyTabs, "too_many_tabs"}}},
      [](NoticeAlert v) { return rawValue(v); }, noticeAlertFromRawValue);
  expectWords(
      kAllContextMenuAreas,
      std::array<Word<ContextMenuArea>, 3>{{{ContextMenuArea::cell, "cell"},
                                            {ContextMenuArea::rowNumber, "row_number"},
                                            {ContextMenuArea::typeBadge, "type_badge"}}},
      [](ContextMenuArea v) { return rawValue(v); }, contextMenuAreaFromRawValue);
  expectWords(
      kAllContextMenuItems,
      std::array<Word<ContextMenuItem>, 8>{
          {{ContextMenuItem::cut, "cut"},
           {ContextMenuItem::copy, "copy"},
           {ContextMenuItem::paste, "paste"},
           {ContextMenuItem::clear, "clear"},
           {ContextMenuItem::insertRowsAbove, "insert_rows_above"},
           {ContextMenuItem::insertRowsBelow, "insert_rows_below"},
           {ContextMenuItem::deleteRows, "delete_rows"},
           {ContextMenuItem::useAsHeaderRow, "use_as_header_row"}}},
      [](ContextMenuItem v) { return rawValue(v); }, contextMenuItemFromRawValue);
  expectWords(
      kAllStatusKinds,
      std::array<Word<StatusKind>, 5>{{{StatusKind::error, "error"},
                                       {StatusKind::done, "done"},
                                       {StatusKind::refused, "refused"},
                                       {StatusKind::hint, "hint"},
                                       {StatusKind::keys, "keys"}}},
      [](StatusKind v) { return rawValue(v); }, statusKindFromRawValue);
}

// Near misses of real words: other case, the other naming style, padding,
// a prefix, a case name in place of its word.
TEST(DocumentValuesTest, DecodingRefusesEveryTextButTheExactWord) {
  for (std::string_view text : {"launch_argument", "LaunchArgument", "launchargument", "Finder",
                                "finder ", " finder", "find", ""}) {
    EXPECT_EQ(openSourceFromRawValue(text), std::nullopt) << text;
  }
  // The last text ends in a newline, so decoding must not trim what it is given.
  for (std::string_view text :
       {"double_click", "DoubleClick", "doubleclick", "return_key", "Typing", "typing\n"}) {
    EXPECT_EQ(editViaFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"sheetNotEmpty", "SHEET_NOT_EMPTY", "too large", "too_large_"}) {
    EXPECT_EQ(pasteRefusalFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"notAFile", "not_CSV", "notCSV"}) {
    EXPECT_EQ(dropRefusalFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"rowNumber", "Cell", "typeBadge"}) {
    EXPECT_EQ(contextMenuAreaFromRawValue(text), std::nullopt) << text;
  }
  // "use_as_header" is the real word without its "_row" ending; a decoder that matched by prefix
  // would accept it.
  for (std::string_view text : {"insertRowsAbove", "Cut", "use_as_header", "deleteRows"}) {
    EXPECT_EQ(contextMenuItemFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"copyTooLarge", "Copy_too_large"}) {
    EXPECT_EQ(noticeAlertFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"Key", "MENU"}) {
    EXPECT_EQ(clearViaFromRawValue(text), std::nullopt) << text;
  }
  for (std::string_view text : {"Wheel", "scroll"}) {
    EXPECT_EQ(scrollViaFromRawValue(text), std::nullopt) << text;
  }
  // "key" is a real word, but of ClearVia; here the word is "keys". Each decoder knows the words
  // of its own enum only.
  for (std::string_view text : {"Error", "key"}) {
    EXPECT_EQ(statusKindFromRawValue(text), std::nullopt) << text;
  }
  // The alert context shares the vocabulary; its save-as word is snake case.
  EXPECT_EQ(rawValue(ErrorContext::saveAs), "save_as");
  EXPECT_EQ(errorContextFromRawValue("saveAs"), std::nullopt);
}

TEST(DocumentValuesTest, HashingGoesByTheCase) {
  // The set drops entries that compare equal, not ones whose hashes merely collide, so an equal
  // size means the list has no duplicates.
  std::unordered_set<ContextMenuItem> items(kAllContextMenuItems.begin(),
                                            kAllContextMenuItems.end());
  EXPECT_EQ(items.size(), kAllContextMenuItems.size());
  // The case decoded from text must hash and compare like the one taken from the list, so this
  // insert adds nothing. Dereferencing relies on "copy" decoding, which the word table above
  // checks.
  items.insert(*contextMenuItemFromRawValue("copy"));
  EXPECT_EQ(items.size(), kAllContextMenuItems.size());
}

// The factory returns an empty optional for reversed ends; it neither swaps nor clamps them.
TEST(ClosedRangeTest, ARangeWithItsLowerEndAboveItsUpperCannotBeMade) {
  EXPECT_EQ(ClosedRange::of(3, 2), std::nullopt);
  EXPECT_EQ(ClosedRange::of(0, -1), std::nullopt);
  // The widest reversed pair: a check that subtracted one end from the other would overflow int64
  // here, while comparing the ends directly does not.
  EXPECT_EQ(
      ClosedRange::of(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()),
      std::nullopt);
  const auto range = ClosedRange::of(-2, 5);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->lower(), -2);
  EXPECT_EQ(range->upper(), 5);
  // Both ends belong to the range, so 5 is inside -2...5 and 6 is the first value past it.
  EXPECT_TRUE(range->contains(5));
  EXPECT_FALSE(range->contains(6));
  // Equal ends are allowed and give a range of one value.
  EXPECT_EQ(ClosedRange::of(4, 4), ClosedRange::single(4));
}

// Each length is upper − lower + 1, because both ends count: rows 5...9 and columns 0...1 give 5 ×
// 2 = 10 cells. A count past the int64 maximum is reported as that maximum. In the widest cases a
// single length already exceeds int64, so guarding the multiplication alone would not be enough.
TEST(GridSelectionTest, CellCountIsTheProductOfBothLengthsAndSaturates) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t rowLower, rowUpper, columnLower, columnUpper;
    int64_t cells;
  };
  constexpr std::array<Case, 9> cases{{
      {2, 2, 0, 3, 4},
      {0, 0, 0, 0, 1},
      {5, 9, 0, 1, 10},
      {-3, -1, 7, 8, 6},
      {0, 999'999, 0, 25, 26'000'000},
      // 2^32 × 2^31 = 2^63 is one past the largest count.
      {0, (int64_t{1} << 32) - 1, 0, (int64_t{1} << 31) - 1, kMax},
      // 2^32 × (2^31 − 1) = 2^63 − 2^32 still fits.
      {0, (int64_t{1} << 32) - 1, 0, (int64_t{1} << 31) - 2, kMax - ((int64_t{1} << 32) - 1)},
      // A single column spanning all of int64 is 2^64 cells long.
      {0, 0, kMin, kMax, kMax},
      {kMin, kMax, kMin, kMax, kMax},
  }};
  for (const Case& c : cases) {
    // Dereferenced without a check, so every row of the table must keep each lower end at or below
    // its upper one. Rows come first, then columns.
    const GridSelection selection(*ClosedRange::of(c.rowLower, c.rowUpper),
                                  *ClosedRange::of(c.columnLower, c.columnUpper));
    EXPECT_EQ(selection.cellCount(), c.cells)
        << c.rowLower << "..." << c.rowUpper << " x " << c.columnLower << "..." << c.columnUpper;
  }
  // kMax − (2^32 − 1) is 2^63 − 2^32: check the fitting case by hand too.
  EXPECT_EQ(kMax - ((int64_t{1} << 32) - 1), (int64_t{1} << 32) * ((int64_t{1} << 31) - 1));
}

TEST(DocumentValuesTest, PayloadCasesAreEqualOnlyWithEqualPayloads) {
  const Date earlier = Date::fromUnix(1'700'000'000);
  const Date later = Date::fromUnix(1'700'000'001);
  EXPECT_EQ(Banner::draftRestored(earlier), Banner::draftRestored(earlier));
  EXPECT_NE(Banner::draftRestored(earlier), Banner::draftRestored(later));
  // Same date, other case: equality looks at the case as well as the payload.
  EXPECT_NE(Banner::draftRestored(earlier), Banner::originalChanged(earlier));

  EXPECT_EQ(PasteResult::pasted(6, 0), PasteResult::pasted(6, 0));
  // This line and the next change one number at a time, so leaving either out of the comparison
  // would fail.
  EXPECT_NE(PasteResult::pasted(6, 0), PasteResult::pasted(6, 1));
  EXPECT_NE(PasteResult::pasted(6, 0), PasteResult::pasted(5, 0));
  EXPECT_NE(PasteResult::refused(PasteRefusal::saving),
            PasteResult::refused(PasteRefusal::tooLarge));

  EXPECT_EQ(CopyResult::text("a\tb"), CopyResult::text("a\tb"));
  // Empty text is still a text result, distinct from having nothing to copy.
  EXPECT_NE(CopyResult::text(""), CopyResult::nothing());
  EXPECT_NE(CopyResult::nothing(), CopyResult::tooLarge());

  const AppError missing = AppError::originalMissing();
  EXPECT_EQ(DocumentPhase::failed(missing), DocumentPhase::failed(missing));
  EXPECT_NE(DocumentPhase::failed(missing), DocumentPhase::failed(AppError::notIndexed()));
  EXPECT_NE(DocumentPhase::preview(), DocumentPhase::indexed());

  ReplaceSheetState sheet;
  sheet.fileName = "a.csv";
  ReplaceSheetState other = sheet;
  // The only field in which the two sheets differ, so the inequality below shows that comparing
  // requests reaches into the sheet's fields.
  other.originalChangedAt = earlier;
  EXPECT_EQ(SaveRequest::showSheet(sheet), SaveRequest::showSheet(sheet));
  EXPECT_NE(SaveRequest::showSheet(sheet), SaveRequest::showSheet(other));
  // The same sheet shown or replaced directly is a different answer.
  EXPECT_NE(SaveRequest::showSheet(sheet), SaveRequest::replaceDirectly(sheet));
  EXPECT_EQ(SaveRequest::replaceDirectly(sheet).kind(), SaveRequest::Case::replaceDirectly);

  // The extra parentheses are needed: the preprocessor does not group by braces and would split
  // the macro's arguments at the commas inside them.
  EXPECT_NE((StatusMessage{"Saved", StatusKind::done}),
            (StatusMessage{"Saved", StatusKind::refused}));
  EXPECT_NE((PendingEdit{1, 2, "x"}), (PendingEdit{1, 2, "y"}));
}

TEST(DocumentPhaseTest, OnlyIndexedAndFailedAreSettledAndOnlyFailedCarriesAnError) {
  struct Case {
    DocumentPhase phase;
    DocumentPhase::Case kind;
    bool settled;
    bool hasError;
  };
  // The failed phase must stay first, since the cause check after the loop reads cases[0].
  const std::array<Case, 4> cases{{
      {DocumentPhase::failed(AppError::io("gone", "posix_ENOENT")), DocumentPhase::Case::failed,
       true, true},
      {DocumentPhase::loading(), DocumentPhase::Case::loading, false, false},
      {DocumentPhase::preview(), DocumentPhase::Case::preview, false, false},
      {DocumentPhase::indexed(), DocumentPhase::Case::indexed, true, false},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(c.phase.kind(), c.kind);
    EXPECT_EQ(c.phase.isSettled(), c.settled);
    // error() is null for a phase without an error, so it has to be checked before use.
    EXPECT_EQ(c.phase.error() != nullptr, c.hasError);
  }
  EXPECT_EQ(cases[0].phase.error()->cause(), "posix_ENOENT");
  // A default-constructed phase is loading, not an empty or settled state.
  EXPECT_EQ(DocumentPhase{}, DocumentPhase::loading());
}

}  // namespace
}  // namespace tsr
