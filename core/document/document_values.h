#pragma once

// The small values in which a document and its host talk: where a user action
// came from, why one was refused, what an operation answered, how far reading
// has come, and what the draft banner, the Replace sheet and the status line
// show. Plain values: copies are independent and may go to background work.
//
// Text raw values are the vocabulary of telemetry properties and never
// change; decoding is an exact, case-sensitive match and unknown text gives
// no value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/drafts/change_summary.h"
#include "core/drafts/fingerprint.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/foundation/error_context.h"

namespace tsr {

// How a document came to be opened ("source" of file_opened).
enum class OpenSource { finder, recent, dialog, drop, paste, launchArgument };
inline constexpr std::array<OpenSource, 6> kAllOpenSources = {
    OpenSource::finder, OpenSource::recent, OpenSource::dialog,
    OpenSource::drop,   OpenSource::paste,  OpenSource::launchArgument};
// "finder", ..., and "launchArgument" in mixed case.
std::string_view rawValue(OpenSource source);
std::optional<OpenSource> openSourceFromRawValue(std::string_view raw);

// How the editing of a cell began; the raw values are the case names.
enum class EditVia { doubleClick, returnKey, typing };
inline constexpr std::array<EditVia, 3> kAllEditVias = {EditVia::doubleClick, EditVia::returnKey,
                                                        EditVia::typing};
std::string_view rawValue(EditVia via);
std::optional<EditVia> editViaFromRawValue(std::string_view raw);

enum class ClearVia { key, menu };
inline constexpr std::array<ClearVia, 2> kAllClearVias = {ClearVia::key, ClearVia::menu};
std::string_view rawValue(ClearVia via);
std::optional<ClearVia> clearViaFromRawValue(std::string_view raw);

enum class PasteRefusal {
  sheetNotEmpty,
  nothingToPaste,
  noActiveCell,
  tooLarge,
  notIndexed,
  saving,
  draftChoicePending,
};
inline constexpr std::array<PasteRefusal, 7> kAllPasteRefusals = {
    PasteRefusal::sheetNotEmpty,     PasteRefusal::nothingToPaste, PasteRefusal::noActiveCell,
    PasteRefusal::tooLarge,          PasteRefusal::notIndexed,     PasteRefusal::saving,
    PasteRefusal::draftChoicePending};
// "sheet_not_empty", "nothing_to_paste", ...
std::string_view rawValue(PasteRefusal refusal);
std::optional<PasteRefusal> pasteRefusalFromRawValue(std::string_view raw);

enum class ScrollVia { wheel, scroller };
inline constexpr std::array<ScrollVia, 2> kAllScrollVias = {ScrollVia::wheel, ScrollVia::scroller};
std::string_view rawValue(ScrollVia via);
std::optional<ScrollVia> scrollViaFromRawValue(std::string_view raw);

enum class DropRefusal { notAFile, notCSV };
inline constexpr std::array<DropRefusal, 2> kAllDropRefusals = {DropRefusal::notAFile,
                                                                DropRefusal::notCSV};
// "not_a_file", "not_csv".
std::string_view rawValue(DropRefusal refusal);
std::optional<DropRefusal> dropRefusalFromRawValue(std::string_view raw);

// The notices the host shows as alerts.
enum class NoticeAlert { copyTooLarge, pasteLeftOut, tooManyTabs };
inline constexpr std::array<NoticeAlert, 3> kAllNoticeAlerts = {
    NoticeAlert::copyTooLarge, NoticeAlert::pasteLeftOut, NoticeAlert::tooManyTabs};
std::string_view rawValue(NoticeAlert alert);
std::optional<NoticeAlert> noticeAlertFromRawValue(std::string_view raw);

enum class ContextMenuArea { cell, rowNumber, typeBadge };
inline constexpr std::array<ContextMenuArea, 3> kAllContextMenuAreas = {
    ContextMenuArea::cell, ContextMenuArea::rowNumber, ContextMenuArea::typeBadge};
std::string_view rawValue(ContextMenuArea area);
std::optional<ContextMenuArea> contextMenuAreaFromRawValue(std::string_view raw);

enum class ContextMenuItem {
  cut,
  copy,
  paste,
  clear,
  insertRowsAbove,
  insertRowsBelow,
  deleteRows,
  useAsHeaderRow,
};
inline constexpr std::array<ContextMenuItem, 8> kAllContextMenuItems = {
    ContextMenuItem::cut,
    ContextMenuItem::copy,
    ContextMenuItem::paste,
    ContextMenuItem::clear,
    ContextMenuItem::insertRowsAbove,
    ContextMenuItem::insertRowsBelow,
    ContextMenuItem::deleteRows,
    ContextMenuItem::useAsHeaderRow};
std::string_view rawValue(ContextMenuItem item);
std::optional<ContextMenuItem> contextMenuItemFromRawValue(std::string_view raw);

// How a status-line message is drawn.
enum class StatusKind { error, done, refused, hint, keys };
inline constexpr std::array<StatusKind, 5> kAllStatusKinds = {
    StatusKind::error, StatusKind::done, StatusKind::refused, StatusKind::hint, StatusKind::keys};
std::string_view rawValue(StatusKind kind);
std::optional<StatusKind> statusKindFromRawValue(std::string_view raw);

// One status-line message.
struct StatusMessage {
  std::string text;
  StatusKind kind = StatusKind::done;

  bool operator==(const StatusMessage&) const = default;
};

// How far reading has come. indexed and failed are the settled phases.
struct DocumentPhase {
  struct Failed {
    AppError error;  // what the status line shows
    bool operator==(const Failed&) const = default;
  };
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Preview {
    bool operator==(const Preview&) const = default;
  };
  struct Indexed {
    bool operator==(const Indexed&) const = default;
  };

  // The alternatives in case order; the index is the case tag.
  enum class Case { failed, loading, preview, indexed };
  std::variant<Failed, Loading, Preview, Indexed> value = Loading{};

  static DocumentPhase failed(AppError error) { return {Failed{std::move(error)}}; }
  static DocumentPhase loading() { return {Loading{}}; }
  static DocumentPhase preview() { return {Preview{}}; }
  static DocumentPhase indexed() { return {Indexed{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }
  // The error of a failed phase; none for the others.
  const AppError* error() const;
  bool isSettled() const { return kind() == Case::indexed || kind() == Case::failed; }

  bool operator==(const DocumentPhase&) const = default;
};

// The banner shown after a document's draft was found; `updated` is when
// the draft last changed.
struct Banner {
  enum class Case { draftRestored, originalChanged };
  Case kind = Case::draftRestored;
  Date updated;

  static Banner draftRestored(Date updated) { return {Case::draftRestored, updated}; }
  static Banner originalChanged(Date updated) { return {Case::originalChanged, updated}; }

  bool operator==(const Banner&) const = default;
};

// The answer of copying or cutting the selection.
struct [[nodiscard]] CopyResult {
  struct Text {
    std::string text;  // for the clipboard
    bool operator==(const Text&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  struct TooLarge {
    bool operator==(const TooLarge&) const = default;
  };

  enum class Case { text, nothing, tooLarge };
  std::variant<Text, Nothing, TooLarge> value;

  static CopyResult text(std::string text) { return {Text{std::move(text)}}; }
  static CopyResult nothing() { return {Nothing{}}; }
  static CopyResult tooLarge() { return {TooLarge{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const CopyResult&) const = default;
};

// The answer of pasting into the grid.
struct [[nodiscard]] PasteResult {
  struct Pasted {
    int64_t cells = 0;    // written
    int64_t leftOut = 0;  // that did not fit
    bool operator==(const Pasted&) const = default;
  };
  struct Refused {
    PasteRefusal reason = PasteRefusal::nothingToPaste;
    bool operator==(const Refused&) const = default;
  };

  enum class Case { pasted, refused };
  std::variant<Pasted, Refused> value;

  static PasteResult pasted(int64_t cells, int64_t leftOut) { return {Pasted{cells, leftOut}}; }
  static PasteResult refused(PasteRefusal reason) { return {Refused{reason}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const PasteResult&) const = default;
};

// A cell edit the host still holds open when the document is closed or the
// draft banner is answered.
struct PendingEdit {
  int64_t row = 0;
  int64_t column = 0;
  std::string value;  // the text typed so far

  bool operator==(const PendingEdit&) const = default;
};

// A closed range of integers, both ends included. A range whose lower end
// lies above its upper end cannot be made.
class ClosedRange {
 public:
  // None when lower > upper.
  static std::optional<ClosedRange> of(int64_t lower, int64_t upper);
  // The one value v...v.
  static ClosedRange single(int64_t value) { return ClosedRange(value, value); }

  int64_t lower() const { return lower_; }
  int64_t upper() const { return upper_; }
  bool contains(int64_t value) const { return lower_ <= value && value <= upper_; }

  bool operator==(const ClosedRange&) const = default;

 private:
  ClosedRange(int64_t lower, int64_t upper) : lower_(lower), upper_(upper) {}

  int64_t lower_;
  int64_t upper_;
};

// A selected rectangle of cells, in view positions.
struct GridSelection {
  ClosedRange rows;
  ClosedRange columns;

  GridSelection(ClosedRange rows, ClosedRange columns) : rows(rows), columns(columns) {}

  // The length of rows times the length of columns, not clipped to any view;
  // INT64_MAX when the product does not fit.
  int64_t cellCount() const;

  bool operator==(const GridSelection&) const = default;
};

// What the Replace sheet shows, and what confirming it checks again.
struct ReplaceSheetState {
  std::string fileName;  // the original's last path component
  ChangeSummary summary;
  // The original's modification date when it no longer matches the draft's
  // record, or when the draft was kept over a changed original.
  std::optional<Date> originalChangedAt;
  bool needsUTF8 = false;  // some edit cannot be stored in the file's encoding
  FileStamp fingerprintSeen;
  std::string editsDigest;
  // The original's status-change time (ns since 1970) as the sheet was
  // prepared. No program can set it back, so it still tells a rewrite that
  // restored size and date once the sheet's digest is in; none: not taken.
  std::optional<int64_t> statusChangeSeen;

  bool operator==(const ReplaceSheetState&) const = default;
};

// The answer of a save request and of the Replace confirmation.
struct [[nodiscard]] SaveRequest {
  struct ShowSheet {
    ReplaceSheetState state;
    bool operator==(const ShowSheet&) const = default;
  };
  struct Failed {
    AppError error;
    bool operator==(const Failed&) const = default;
  };
  struct ReplaceDirectly {  // the user chose not to be asked again
    ReplaceSheetState state;
    bool operator==(const ReplaceDirectly&) const = default;
  };
  struct NothingToSave {
    bool operator==(const NothingToSave&) const = default;
  };
  struct Replaced {
    bool operator==(const Replaced&) const = default;
  };
  struct NeedsSaveAs {  // no file of its own: the host asks for one
    bool operator==(const NeedsSaveAs&) const = default;
  };

  enum class Case { showSheet, failed, replaceDirectly, nothingToSave, replaced, needsSaveAs };
  std::variant<ShowSheet, Failed, ReplaceDirectly, NothingToSave, Replaced, NeedsSaveAs> value;

  static SaveRequest showSheet(ReplaceSheetState state) { return {ShowSheet{std::move(state)}}; }
  static SaveRequest failed(AppError error) { return {Failed{std::move(error)}}; }
  static SaveRequest replaceDirectly(ReplaceSheetState state) {
    return {ReplaceDirectly{std::move(state)}};
  }
  static SaveRequest nothingToSave() { return {NothingToSave{}}; }
  static SaveRequest replaced() { return {Replaced{}}; }
  static SaveRequest needsSaveAs() { return {NeedsSaveAs{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const SaveRequest&) const = default;
};

}  // namespace tsr
