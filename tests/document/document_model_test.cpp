/*
 * Drives DocumentModel through its constructors, its setters and the text it shows, and compares
 * the results with plain values. A test builds a ManualServices, sets its clock or locale where
 * the case needs one, and then makes a document from it. Telemetry is read back from the same
 * services afterwards. State that a user would reach through loading or editing, such as the
 * current draft, the result flag or the undo stacks, is put in place directly through
 * DocumentAccess, so the tests do not depend on background work.
 */
#include "core/document/document_model.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/record_index.h"
#include "support/csv_fixtures.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ManualServices;

// Makes a draft in memory without creating its folder. The folder is named after the id in the
// same DraftInfo, so path and id agree. The size matters to the status text: without one a
// reopened draft reads "Pasted", with one it reads "New sheet".
Draft untitledDraft(std::optional<SheetSize> minimumSize) {
  DraftInfo info;
  info.untitled = true;
  info.minimumSize = minimumSize;
  return Draft{info, std::filesystem::path("/nonexistent/drafts") / info.id.raw()};
}

// The local time of today's date at hour:minute, whatever the zone.
Date localTime(int hour, int minute) {
  // Today's date is taken from the system clock and only the time of day is replaced, so the
  // expected texts stay fixed whatever day or hour the test runs.
  time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // Half a minute past, so an expected "21:05" also shows that the seconds are dropped and not
  // rounded in or printed.
  parts.tm_sec = 30;
  // A negative value makes mktime work out whether daylight saving applies at the new hour. The
  // flag from localtime_r belongs to the present moment and could move the result by an hour on
  // the day the clocks change.
  parts.tm_isdst = -1;
  return Date::fromUnix(static_cast<double>(mktime(&parts)));
}

// Keeps the order of recording, so comparing the result with a list checks the order and the
// number of events as well as their names.
std::vector<std::string> eventNames(const RecordingTelemetry& telemetry) {
  std::vector<std::string> names;
  for (const auto& event : telemetry.events()) names.push_back(event.name);
  return names;
}

// Runs one set of checks over a table of document kinds. The fields that differ are columns of the
// table, and the ones that must be equal for all kinds are checked at the end of the loop body.
TEST(DocumentModelTest, EachKindOfDocumentStartsInItsOwnState) {
  const Draft pasted = untitledDraft(std::nullopt);
  const Draft sized = untitledDraft(SheetSize{5, 3});
  struct Kind {
    const char* name;
    // A factory and not a finished document, because the document has to be made from the services
    // that the loop creates for its own row. The two reopening factories refer to the drafts
    // above, which outlive the table.
    std::function<std::shared_ptr<DocumentModel>(ManualServices&)> make;
    bool isUntitled;
    bool isEmptySheet;
    // Not the same as being indexed at the start: the empty sheet is indexed at once and still
    // expects false here, while the new sheet expects true.
    bool readsNoFile;
    std::optional<SheetSize> minimumSize;
    bool indexed;
    int64_t rows;
    int64_t columns;
    StatusLine status;
    std::vector<std::string> events;
  };
  // A new sheet has its 1,000 rows and 26 columns straight away. A reopened draft of 5 by 3
  // reports that minimum size but still has 0 rows and 0 columns, since it is in the loading
  // phase.
  const std::vector<Kind> kinds{
      {"file", [](ManualServices& s) { return s.file(); }, false, false, false, std::nullopt,
       false, 0, 0, StatusLine{"Reading\u2026", "No changes", ""}, {}},
      {"empty sheet", [](ManualServices& s) { return s.emptySheet(); }, true, true, false,
       std::nullopt, true, 0, 0, StatusLine{"Empty sheet", "No changes", ""},
       {"empty_sheet_shown"}},
      {"new sheet", [](ManualServices& s) { return s.newSheet(); }, true, false, true,
       SheetSize{1000, 26}, true, 1000, 26,
       StatusLine{"1,000 rows", "New sheet \u00b7 not saved to a file",
                  "UTF-8 \u00b7 comma \u00b7 LF"},
       {}},
      {"reopened pasted sheet", [&](ManualServices& s) { return s.reopened(pasted); }, true,
       false, false, std::nullopt, false, 0, 0,
       StatusLine{"Reading\u2026", "Pasted \u00b7 not saved to a file", ""}, {}},
      {"reopened new sheet", [&](ManualServices& s) { return s.reopened(sized); }, true, false,
       false, SheetSize{5, 3}, false, 0, 0,
       StatusLine{"Reading\u2026", "New sheet \u00b7 not saved to a file", ""}, {}},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Fresh services for every kind, so the telemetry compared below holds the events of this one
    // document.
    ManualServices services;
    auto document = kind.make(services);
    EXPECT_EQ(document->isUntitled(), kind.isUntitled);
    EXPECT_EQ(document->isEmptySheet(), kind.isEmptySheet);
    EXPECT_EQ(DocumentAccess::identity(*document).readsNoFile(), kind.readsNoFile);
    EXPECT_EQ(DocumentAccess::identity(*document).minimumSize(), kind.minimumSize);
    EXPECT_FALSE(document->isResult());
    // Together with the next line this pins the phase to one of two values: a kind that is not
    // indexed must be loading, so a preview or failed phase does not pass either.
    EXPECT_EQ(document->phase() == DocumentPhase::indexed(), kind.indexed);
    EXPECT_EQ(document->phase() == DocumentPhase::loading(), !kind.indexed);
    // The row count is asked of the overlay with the table as its base, while the column count
    // comes from the table itself.
    EXPECT_EQ(document->overlay().rowCount(document->table()), kind.rows);
    EXPECT_EQ(document->table().columnCount(), kind.columns);
    EXPECT_EQ(document->statusLine(), kind.status);
    EXPECT_EQ(eventNames(*services.telemetry), kind.events);
    for (const auto& event : services.telemetry->events()) EXPECT_TRUE(event.properties.empty());
    // What no kind differs in.
    EXPECT_TRUE(document->keepDraftAvailable());
    EXPECT_EQ(document->rejectedJournalLines(), 0);
    EXPECT_FALSE(document->banner().has_value());
    EXPECT_FALSE(document->draftID().has_value());
    EXPECT_FALSE(document->canUndo());
    EXPECT_FALSE(document->canRedo());
    EXPECT_FALSE(document->isSaving());
    EXPECT_FALSE(document->isClosed());
    EXPECT_EQ(document->generation(), 0);
    EXPECT_TRUE(document->book().steps()->empty());
    EXPECT_FALSE(document->book().cache().has_value());
    EXPECT_EQ(services.scheduler->pendingCount(), 0u);
    EXPECT_EQ(services.rt.settle(), 0u);  // nothing started
  }
}

// Follows each constructor argument to the getter that returns it, and checks the defaults of what
// was not passed, such as the name "Untitled" or the missing draft id.
TEST(DocumentModelTest, ConstructorsFillTheirFieldsFromTheirArguments) {
  ManualServices services;
  const DraftID requested = DraftID::make();
  auto file = services.file("sales.csv", requested);
  EXPECT_EQ(file->url(), services.folder / "sales.csv");
  EXPECT_EQ(file->source(), OpenSource::dialog);
  EXPECT_EQ(file->requestedDraftID(), requested);
  EXPECT_EQ(file->untitledName(), "Untitled");
  EXPECT_EQ(file->store().root(), services.folder / "Drafts");
  // The services' clock stands still unless a test sets it, so the two times can be compared
  // exactly.
  EXPECT_EQ(file->now(), services.clock);
  EXPECT_TRUE(file->columnWidths().empty());

  auto empty = services.emptySheet();
  EXPECT_EQ(empty->url().filename(), "Untitled.csv");
  EXPECT_EQ(empty->source(), OpenSource::finder);
  EXPECT_FALSE(empty->requestedDraftID().has_value());

  auto sheet = services.newSheet("Untitled 3");
  auto other = services.newSheet("Untitled 4");
  EXPECT_EQ(sheet->untitledName(), "Untitled 3");
  EXPECT_EQ(sheet->url().extension(), ".csv");
  EXPECT_NE(sheet->url(), other->url());  // a fresh name each
  // With hasHeader false no row of the sheet supplies titles, yet the 26 columns still have the
  // names A to Z.
  EXPECT_EQ(sheet->table().columnNames().front(), "A");
  EXPECT_EQ(sheet->table().columnNames().back(), "Z");
  EXPECT_FALSE(sheet->table().dialect().hasHeader);
  // Widths and alignments of the blank sheet: one-letter names, no values.
  EXPECT_EQ(sheet->columnWidths(), std::vector<double>(26, 60.0));
  EXPECT_EQ(sheet->columnAlignments(),
            std::vector<ColumnAlignment>(26, ColumnAlignment::leading));

  const Draft draft = untitledDraft(SheetSize{5, 3});
  auto reopened = services.reopened(draft);
  EXPECT_EQ(reopened->url(), draft.baseURL());
  EXPECT_EQ(reopened->source(), OpenSource::recent);
  EXPECT_EQ(reopened->requestedDraftID(), draft.info.id);
  EXPECT_FALSE(reopened->draft().has_value());  // load() finds it again by its id
  EXPECT_EQ(reopened->untitledName(), "Untitled");
}

TEST(DocumentModelTest, ConstructorsTouchNoFile) {
  ManualServices services;
  const Draft draft = untitledDraft(std::nullopt);
  // Starts after the services and the draft are set up, so that file calls made by the setup
  // cannot be counted against the constructors.
  tsr::testing::FaultInjector injector;
  services.file();
  services.emptySheet();
  services.newSheet();
  services.reopened(draft);
  EXPECT_TRUE(injector.calls().empty());
}

// Checks the three parts of the status line for a file document without a draft. The middle part
// stays "No changes" throughout, so the differences come from the phase, the row count and the
// locale.
TEST(DocumentModelTest, StatusLineFollowsThePhase) {
  struct Case {
    const char* name;
    DocumentPhase phase;
    // Goes into the table in every case, but shows only in the preview and indexed phases. The
    // failed cases hold 9 rows and must not mention them.
    int64_t rows;
    // Changes the grouping of digits and nothing else: 1234 becomes "1.234 rows" in German, with
    // the word still in English.
    const char* locale;
    StatusLine expected;
  };
  const std::string comma = "UTF-8 \u00b7 comma \u00b7 LF";
  // The dialect is expected to be empty while loading and after a failure, although the table
  // already has one. In the failed cases the text follows the kind of error, and its detail, such
  // as "bad line", does not appear.
  const std::vector<Case> cases{
      {"loading", DocumentPhase::loading(), 1234, "en_US", StatusLine{"Reading\u2026", "No changes", ""}},
      {"preview", DocumentPhase::preview(), 1234, "en_US",
       StatusLine{"Reading\u2026 1,234 rows so far", "No changes", comma}},
      {"preview of one row", DocumentPhase::preview(), 1, "en_US",
       StatusLine{"Reading\u2026 1 row so far", "No changes", comma}},
      {"indexed", DocumentPhase::indexed(), 1234567, "en_US",
       StatusLine{"1,234,567 rows", "No changes", comma}},
      {"indexed in German", DocumentPhase::indexed(), 1234, "de_DE",
       StatusLine{"1.234 rows", "No changes", comma}},
      {"failed to read", DocumentPhase::failed(AppError::io("No such file", "posix_ENOENT")), 9,
       "en_US", StatusLine{"The file could not be read or written. Try again.", "No changes", ""}},
      {"failed draft", DocumentPhase::failed(AppError::draftCorrupt("bad line")), 9, "en_US",
       StatusLine{"The saved draft could not be read.", "No changes", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    // Set before the document is made, so the document is built with this locale.
    services.locale = icu::Locale(c.locale);
    auto document = services.file();
    document->setTable(emptyTable().sheet(c.rows, 3));
    document->setPhase(c.phase);
    EXPECT_EQ(document->statusLine(), c.expected);
  }
}

TEST(DocumentModelTest, StatusLineShowsTheTableDialect) {
  ManualServices services;
  auto document = services.file();
  // The text uses semicolons and CRLF, unlike the comma and LF of a blank sheet, so the expected
  // text can only come from the table that was set.
  document->setTable(tsr::testing::openText("a;b\r\n1;2\r\n3;4\r\n")->preview(10));
  document->setPhase(DocumentPhase::indexed());
  EXPECT_EQ(document->statusLine().dialect, "UTF-8 \u00b7 semicolon \u00b7 CRLF");

  auto empty = services.emptySheet();  // the empty sheet looks at nothing else
  // On a file document this phase would put an error text in the first part.
  empty->setPhase(DocumentPhase::failed(AppError::io("gone", "posix_EIO")));
  EXPECT_EQ(empty->statusLine(), (StatusLine{"Empty sheet", "No changes", ""}));
}

// The time in the draft text comes from the draft's saved time if there is one and from the clock
// otherwise. The clock stays at 21:05 throughout, so a change to 09:05 must come from the saved
// time.
TEST(DocumentModelTest, DraftTextNamesWhenTheDraftWasSaved) {
  ManualServices services;
  services.clock = localTime(21, 5);
  auto document = services.file();
  const Draft draft = untitledDraft(std::nullopt);

  // Makes the draft current without a saved time, which is the state before its first write.
  DocumentAccess::documentDraft(*document).setCurrent(draft);
  EXPECT_EQ(document->draftID(), draft.info.id);
  // Not written yet: the clock's time.
  EXPECT_EQ(document->statusLine().draft, "Draft saved 21:05 \u00b7 original untouched");
  // The single-digit hour also shows that the hour is padded to two digits.
  DocumentAccess::documentDraft(*document).setSavedAt(localTime(9, 5));
  EXPECT_EQ(document->statusLine().draft, "Draft saved 09:05 \u00b7 original untouched");

  // A result shows the time even without a draft, before its untitled text.
  auto result = services.newSheet();
  // Without this flag a new sheet reads "New sheet · not saved to a file". No saved time is set
  // here, so the clock's 21:05 is shown.
  DocumentAccess::identity(*result).setResult(true);
  EXPECT_EQ(result->statusLine().draft, "Draft saved 21:05 \u00b7 original untouched");
}

TEST(DocumentModelTest, ClockTextIgnoresTheDocumentsLocale) {
  for (const char* locale : {"ar_EG", "de_DE", "en_US"}) {  // ar_EG has digits of its own
    SCOPED_TRACE(locale);
    ManualServices services;
    // The same setting changes the digit grouping of row counts, but the clock must keep plain
    // digits and 24 hours in each of the three locales.
    services.locale = icu::Locale(locale);
    services.clock = localTime(21, 5);
    auto document = services.file();
    DocumentAccess::documentDraft(*document).setCurrent(untitledDraft(std::nullopt));
    EXPECT_EQ(document->statusLine().draft, "Draft saved 21:05 \u00b7 original untouched");
    EXPECT_EQ(document->clockFormatter().string(localTime(9, 5)), "09:05");
  }
}

TEST(DocumentModelTest, UndoAndRedoFollowTheirStacks) {
  ManualServices services;
  auto document = services.file();
  // Entries are pushed onto one stack at a time. Recording a step in the usual way would also
  // empty the redo stack.
  DocumentAccess::history(*document).push(UndoHistory::Direction::undo,
                                          UndoEntry{HeaderChange{HeaderLayout(0, true)}});
  EXPECT_TRUE(document->canUndo());
  EXPECT_FALSE(document->canRedo());
  DocumentAccess::history(*document).push(UndoHistory::Direction::redo,
                                          UndoEntry{HeaderChange{HeaderLayout(0, false)}});
  // Clearing one direction has to leave the entry in the other, which the two checks below tell
  // apart.
  DocumentAccess::history(*document).clear(UndoHistory::Direction::undo);
  EXPECT_FALSE(document->canUndo());
  EXPECT_TRUE(document->canRedo());
}

// The two setters differ in what they drop: a new overlay makes the detected number kinds stale, a
// new table makes the cached view state stale as well.
TEST(DocumentModelTest, SettingTheTableOrOverlayForgetsWhatDependsOnIt) {
  ManualServices services;
  auto document = services.file();
  // Puts a value in both places, so that an empty one after a setter shows that the setter cleared
  // it.
  auto fill = [&] {
    document->book().keepCache(ViewState{});
    document->book().setDetectedKinds(std::vector<std::optional<NumberKind>>{NumberKind::money});
  };
  fill();
  document->setOverlay(Overlay());
  EXPECT_FALSE(document->book().detectedKinds().has_value());
  EXPECT_TRUE(document->book().cache().has_value());  // the overlay's setter leaves the view state

  // Needed again, because the overlay's setter has just dropped the detected kinds and the next
  // check would pass without a table being set.
  fill();
  document->setTable(emptyTable().sheet(3, 2));
  EXPECT_FALSE(document->book().detectedKinds().has_value());
  EXPECT_FALSE(document->book().cache().has_value());
  EXPECT_EQ(document->table().columnCount(), 2);
}

TEST(DocumentModelTest, TitlePathReports) {
  ManualServices services;
  auto document = services.file();
  document->titlePathShown(TitlePathVia::hover, false);
  // The document is a file, yet this call must report "untitled" as true: the flag is taken from
  // the argument and not from the document.
  document->titlePathShown(TitlePathVia::click, true);
  document->titlePathChosen(TitlePathItem::reveal(2));
  document->titlePathChosen(TitlePathItem::copyPath());
  document->titlePathChosen(TitlePathItem::saveAs());
  using Event = RecordingTelemetry::Event;
  // The whole list is compared, so an extra event or a wrong order fails too. Only the reveal item
  // carries a level.
  const std::vector<Event> expected{
      {"title_path_shown", {{"via", std::string("hover")}, {"untitled", false}}},
      {"title_path_shown", {{"via", std::string("click")}, {"untitled", true}}},
      {"title_path_chosen", {{"item", std::string("reveal")}, {"level", int64_t{2}}}},
      {"title_path_chosen", {{"item", std::string("copy_path")}}},
      {"title_path_chosen", {{"item", std::string("save_as")}}},
  };
  EXPECT_EQ(services.telemetry->events(), expected);
}

}  // namespace
}  // namespace tsr
