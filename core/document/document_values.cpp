/*
 * Turns the document enums into their fixed texts and back, and does the bounds checks and cell
 * counting of grid ranges. One constexpr table per enum serves both directions: rawValue looks up
 * by case, the matching FromRawValue function by text, and a static_assert ties the table to the
 * header's list of cases. ClosedRange::of refuses reversed bounds, so lengthOf is at least 1 and
 * cellCount can divide by it.
 */
#include "core/document/document_values.h"

#include <limits>

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<OpenSource, 6> kOpenSources{{
    {OpenSource::finder, "finder"},
    {OpenSource::recent, "recent"},
    {OpenSource::dialog, "dialog"},
    {OpenSource::drop, "drop"},
    {OpenSource::paste, "paste"},
    {OpenSource::launchArgument, "launchArgument"},
}};
// Compares the table's cases with the header's array while compiling, so changing one without the
// other stops the build. A new case goes into the enum, that array and this table, with both sizes
// raised; the texts are not compared.
static_assert(casesOf(kOpenSources) == kAllOpenSources);

constexpr RawValueTable<EditVia, 3> kEditVias{{
    {EditVia::doubleClick, "doubleClick"},
    {EditVia::returnKey, "returnKey"},
    {EditVia::typing, "typing"},
}};
static_assert(casesOf(kEditVias) == kAllEditVias);

constexpr RawValueTable<ClearVia, 2> kClearVias{{
    {ClearVia::key, "key"},
    {ClearVia::menu, "menu"},
}};
static_assert(casesOf(kClearVias) == kAllClearVias);

// The texts differ from the case names (tooLarge is "too_large"), so renaming a case leaves its
// text unchanged.
constexpr RawValueTable<PasteRefusal, 7> kPasteRefusals{{
    {PasteRefusal::sheetNotEmpty, "sheet_not_empty"},
    {PasteRefusal::nothingToPaste, "nothing_to_paste"},
    {PasteRefusal::noActiveCell, "no_active_cell"},
    {PasteRefusal::tooLarge, "too_large"},
    {PasteRefusal::notIndexed, "not_indexed"},
    {PasteRefusal::saving, "saving"},
    {PasteRefusal::draftChoicePending, "draft_choice_pending"},
}};
static_assert(casesOf(kPasteRefusals) == kAllPasteRefusals);

constexpr RawValueTable<ScrollVia, 2> kScrollVias{{
    {ScrollVia::wheel, "wheel"},
    {ScrollVia::scroller, "scroller"},
}};
static_assert(casesOf(kScrollVias) == kAllScrollVias);

constexpr RawValueTable<DropRefusal, 2> kDropRefusals{{
    {DropRefusal::notAFile, "not_a_file"},
    {DropRefusal::notCSV, "not_csv"},
}};
static_assert(casesOf(kDropRefusals) == kAllDropRefusals);

constexpr RawValueTable<NoticeAlert, 3> kNoticeAlerts{{
    {NoticeAlert::copyTooLarge, "copy_too_large"},
    {NoticeAlert::pasteLeftOut, "paste_left_out"},
    {NoticeAlert::tooManyTabs, "too_many_tabs"},
}};
static_assert(casesOf(kNoticeAlerts) == kAllNoticeAlerts);

constexpr RawValueTable<ContextMenuArea, 3> kContextMenuAreas{{
    {ContextMenuArea::cell, "cell"},
    {ContextMenuArea::rowNumber, "row_number"},
    {ContextMenuArea::typeBadge, "type_badge"},
}};
static_assert(casesOf(kContextMenuAreas) == kAllContextMenuAreas);

constexpr RawValueTable<ContextMenuItem, 8> kContextMenuItems{{
    {ContextMenuItem::cut, "cut"},
    {ContextMenuItem::copy, "copy"},
    {ContextMenuItem::paste, "paste"},
    {ContextMenuItem::clear, "clear"},
    {ContextMenuItem::insertRowsAbove, "insert_rows_above"},
    {ContextMenuItem::insertRowsBelow, "insert_rows_below"},
    {ContextMenuItem::deleteRows, "delete_rows"},
    {ContextMenuItem::useAsHeaderRow, "use_as_header_row"},
}};
static_assert(casesOf(kContextMenuItems) == kAllContextMenuItems);

constexpr RawValueTable<StatusKind, 5> kStatusKinds{{
    {StatusKind::error, "error"},
    {StatusKind::done, "done"},
    {StatusKind::refused, "refused"},
    {StatusKind::hint, "hint"},
    {StatusKind::keys, "keys"},
}};
static_assert(casesOf(kStatusKinds) == kAllStatusKinds);

// Both ends included; a full int64 range is 2^64 long, beyond any 64-bit type.
__int128 lengthOf(const ClosedRange& range) {
  // The cast comes before the subtraction, so all of the arithmetic runs in 128 bits; in int64_t,
  // INT64_MAX minus a lower end of -1 would already overflow. For 3...7 it gives 7 - 3 + 1 = 5.
  return static_cast<__int128>(range.upper()) - range.lower() + 1;
}

}  // namespace

std::string_view rawValue(OpenSource source) { return rawValueIn(kOpenSources, source); }
// Decoding needs its own name per enum, since C++ cannot overload on the return type alone;
// rawValue is told apart by its argument.
std::optional<OpenSource> openSourceFromRawValue(std::string_view raw) {
  return valueIn(kOpenSources, raw);
}

std::string_view rawValue(EditVia via) { return rawValueIn(kEditVias, via); }
std::optional<EditVia> editViaFromRawValue(std::string_view raw) { return valueIn(kEditVias, raw); }

std::string_view rawValue(ClearVia via) { return rawValueIn(kClearVias, via); }
std::optional<ClearVia> clearViaFromRawValue(std::string_view raw) {
  return valueIn(kClearVias, raw);
}

std::string_view rawValue(PasteRefusal refusal) { return rawValueIn(kPasteRefusals, refusal); }
// Takes the table's text, not the case name: "too_large" gives tooLarge, while "tooLarge" gives no
// value.
std::optional<PasteRefusal> pasteRefusalFromRawValue(std::string_view raw) {
  return valueIn(kPasteRefusals, raw);
}

std::string_view rawValue(ScrollVia via) { return rawValueIn(kScrollVias, via); }
std::optional<ScrollVia> scrollViaFromRawValue(std::string_view raw) {
  return valueIn(kScrollVias, raw);
}

std::string_view rawValue(DropRefusal refusal) { return rawValueIn(kDropRefusals, refusal); }
std::optional<DropRefusal> dropRefusalFromRawValue(std::string_view raw) {
  return valueIn(kDropRefusals, raw);
}

std::string_view rawValue(NoticeAlert alert) { return rawValueIn(kNoticeAlerts, alert); }
std::optional<NoticeAlert> noticeAlertFromRawValue(std::string_view raw) {
  return valueIn(kNoticeAlerts, raw);
}

std::string_view rawValue(ContextMenuArea area) { return rawValueIn(kContextMenuAreas, area); }
std::optional<ContextMenuArea> contextMenuAreaFromRawValue(std::string_view raw) {
  return valueIn(kContextMenuAreas, raw);
}

std::string_view rawValue(ContextMenuItem item) { return rawValueIn(kContextMenuItems, item); }
std::optional<ContextMenuItem> contextMenuItemFromRawValue(std::string_view raw) {
  return valueIn(kContextMenuItems, raw);
}

std::string_view rawValue(StatusKind kind) { return rawValueIn(kStatusKinds, kind); }
std::optional<StatusKind> statusKindFromRawValue(std::string_view raw) {
  return valueIn(kStatusKinds, raw);
}

const AppError* DocumentPhase::error() const {
  // Null unless the phase is failed. The pointer returned reaches into this phase, so it must not
  // be used once the phase is gone or has been assigned anew.
  const auto* failed = std::get_if<Failed>(&value);
  return failed ? &failed->error : nullptr;
}

std::optional<ClosedRange> ClosedRange::of(int64_t lower, int64_t upper) {
  // Equal ends pass: of(5, 5) holds one value, of(5, 4) gives none.
  if (lower > upper) return std::nullopt;
  return ClosedRange(lower, upper);
}

// Rows 0...2 and columns 1...4 give 3 * 4 = 12. With 2^62 rows and 2 columns the limit is kMax / 2
// = 2^62 - 1, which the rows exceed, so the answer is INT64_MAX; the true product, 2^63, is one
// above it.
int64_t GridSelection::cellCount() const {
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  const __int128 rowCount = lengthOf(rows);
  const __int128 columnCount = lengthOf(columns);
  // Each length is at most 2^64, so dividing first keeps the check in range.
  if (rowCount > kMax / columnCount) return std::numeric_limits<int64_t>::max();
  // Here rowCount is at most kMax / columnCount rounded down, so the product fits and the cast
  // loses nothing.
  return static_cast<int64_t>(rowCount * columnCount);
}

}  // namespace tsr
