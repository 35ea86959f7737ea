/*
 * Checks documents that hold a computed result rather than an opened file. The tests take a draft
 * naming a folder and a parent document, build the result through DocumentModel::make (stored,
 * still unread) or DocumentModel::result (from a table in memory), then look at its phase, column
 * choices and layout. The later tests follow the result's view.json: building the document only
 * queues the write, so a test has to run the I/O lane or settle the runtime before it looks at the
 * disk. ManualServices holds the folder, clock and lanes that parent and result share.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/column_layout_values.h"
#include "core/document/document_model.h"
#include "core/document/result_columns.h"
#include "core/foundation/log.h"
#include "core/view/view_store.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"
#include "support/overlay_fixtures.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::DocumentAccess;
using testing::FaultInjector;
using testing::ManualServices;

using Kinds = std::vector<std::optional<NumberKind>>;

// Each case applies one ResultColumns to a fresh book and compares all it can touch. Position in a
// vector is the column index, and empty, automatic or missing entries write nothing: {automatic,
// boolean} stores only column 1. The detected kinds survive aligns and dates but are dropped once
// a type or a type setting is written.
TEST(ResultColumnsTest, WritesOnlyWhatIsChosenAndForgetsKindsOnlyForTypes) {
  struct Case {
    const char* name;
    ResultColumns columns;
    std::map<int64_t, ColumnType> keptTypes;
    std::map<int64_t, ColumnTypeSetting> typeSettings;
    std::map<int64_t, ColumnAlignSetting> alignSettings;
    // A date order is stored only where the type at the same index is date. In "kept types" column
    // 1 has dayMonth but type empty and is skipped, while column 2 is a date and keeps monthDay.
    std::map<int64_t, DateOrder> overrides;
    bool kindsKept;
  };
  using T = ColumnType;
  using S = ColumnTypeSetting;
  using A = ColumnAlignSetting;
  const std::vector<Case> cases{
      {"nothing chosen",
       {{T::empty, T::empty}, {S::automatic, S::automatic}, {A::automatic, A::automatic},
        {std::nullopt, std::nullopt}},
       {},
       {{7, S::text}},
       {},
       {},
       true},
      {"aligns and dates only",
       {{T::empty, T::empty}, {}, {A::right, A::automatic}, {DateOrder::dayMonth, std::nullopt}},
       {},
       {{7, S::text}},
       {{0, A::right}},
       {},  // an order on a column that is not of type date writes nothing
       true},
      {"kept types",
       {{T::number, T::empty, T::date}, {}, {}, {std::nullopt, DateOrder::dayMonth, DateOrder::monthDay}},
       {{0, T::number}, {2, T::date}},
       {{7, S::text}},
       {},
       {{2, DateOrder::monthDay}},
       false},
      {"type settings",
       {{}, {S::automatic, S::boolean}, {A::left}, {}},
       {},
       {{1, S::boolean}, {7, S::text}},
       {{0, A::left}},
       {},
       false},
  };
  for (const Case& c : cases) {
    ViewBook book;
    book.setTypeSetting(7, S::text);  // of a column the result does not name
    // The book starts with kinds in place, since otherwise a case that should keep them could not
    // be told from one that drops them.
    book.setDetectedKinds(Kinds{NumberKind::money, std::nullopt});
    c.columns.apply(book);
    EXPECT_EQ(book.keptTypes(), c.keptTypes) << c.name;
    EXPECT_EQ(book.typeSettings(), c.typeSettings) << c.name;
    EXPECT_EQ(book.alignSettings(), c.alignSettings) << c.name;
    EXPECT_EQ(book.overrides(), c.overrides) << c.name;
    EXPECT_EQ(book.detectedKinds().has_value(), c.kindsKept) << c.name;
  }
}

// Only names the folder, tabs/1/ and the draft's id; nothing is created on disk here. A test that
// needs the folder has to make it.
Draft resultDraft(const ManualServices& s) {
  DraftInfo info;
  info.untitled = true;
  return Draft{info, s.folder / "tabs" / "1" / info.id.raw()};
}

TEST(ResultDocumentTest, AStoredTabsDocumentIsAnUnreadUntitledResult) {
  ManualServices s;
  const auto parent = s.file();
  const Draft draft = resultDraft(s);
  const auto document = DocumentModel::make(draft, s.store(), *parent, "Result 2");
  EXPECT_TRUE(document->isResult());
  EXPECT_TRUE(document->isUntitled());
  EXPECT_EQ(document->untitledName(), "Result 2");
  EXPECT_EQ(document->url(), draft.folder / "base.csv");
  EXPECT_EQ(document->source(), OpenSource::recent);
  EXPECT_EQ(document->requestedDraftID(), draft.info.id);
  EXPECT_EQ(document->phase(), DocumentPhase::loading());
  // The draft is so far only asked for: its id is in requestedDraftID, while draft() stays empty
  // in the loading phase.
  EXPECT_FALSE(document->draft().has_value());
  // The parent's services, shared.
  EXPECT_EQ(&document->telemetry(), &parent->telemetry());
  // Addresses are compared here, because equal but separate objects would not prove sharing.
  EXPECT_EQ(&document->scheduler(), &parent->scheduler());
  EXPECT_EQ(document->views(), parent->views());
  EXPECT_EQ(document->locale(), parent->locale());
  EXPECT_EQ(document->metrics(), parent->metrics());
  EXPECT_EQ(document->now(), parent->now());
}

TEST(ResultDocumentTest, NeverHoldsItsParent) {
  ManualServices s;
  auto parent = s.file();
  const std::weak_ptr<DocumentModel> weak = parent;
  const Draft draft = resultDraft(s);
  const auto stored = DocumentModel::make(draft, s.store(), *parent, "Result 1");
  const auto fresh = DocumentModel::result(testing::tableOf("a\n1\n", 0, true), draft, s.store(),
                                           *parent, "Result 1", ResultColumns());
  // This drops the test's only strong reference while both results are still alive, so the weak
  // pointer expires only if neither of them keeps the parent.
  parent.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(fresh->isResult());
}

// 5,000 rows: id (text), note (short in the first 200 rows, long after),
// flag (text the result keeps as number), amount (numbers in the first 1,000
// rows, words after), label (text aligned right).
CSVTable bigResult() {
  std::string csv = "id,note,flag,amount,label\n";
  for (int row = 0; row < 5000; ++row) {
    csv += "r" + std::to_string(row) + ",";
    csv += row < 200 ? "n" : std::string(100, 'x');
    csv += ",yes,";
    csv += row < 1000 ? std::to_string(row) : "many";
    csv += ",word\n";
  }
  return testing::tableOf(csv, 0, true);
}

TEST(ResultDocumentTest, AComputedResultIsIndexedWithItsColumnChoices) {
  ManualServices s;
  const auto parent = s.file();
  const Draft draft = resultDraft(s);
  const CSVTable table = bigResult();
  ResultColumns columns;
  // The empty entry at index 3 leaves the amount column without a kept type, so its type has to
  // come from its cells.
  columns.types = {ColumnType::text, ColumnType::text, ColumnType::number, ColumnType::empty,
                   ColumnType::text};
  columns.alignSettings = {ColumnAlignSetting::automatic, ColumnAlignSetting::automatic,
                           ColumnAlignSetting::automatic, ColumnAlignSetting::automatic,
                           ColumnAlignSetting::right};
  const auto document =
      DocumentModel::result(table, draft, s.store(), *parent, "Result 3", columns);

  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_EQ(document->draft(), draft);
  EXPECT_EQ(DocumentAccess::documentDraft(*document).savedAt(), s.clock);
  EXPECT_EQ(document->rowCount(), 5000);
  EXPECT_TRUE(document->undoStack().empty());
  EXPECT_TRUE(document->overlay().isEmpty());
  EXPECT_TRUE(document->book().steps()->empty());
  // Column 3 is absent because an empty type is not stored.
  EXPECT_EQ(document->book().keptTypes(),
            (std::map<int64_t, ColumnType>{{0, ColumnType::text}, {1, ColumnType::text},
                                           {2, ColumnType::number}, {4, ColumnType::text}}));
  EXPECT_EQ(document->book().sample().size(), 5u);

  // Widths from the first 200 rows: the long notes further down do not count.
  ASSERT_EQ(document->columnWidths().size(), 5u);
  EXPECT_EQ(document->columnWidths()[1], 60);
  // The same table measured by initialColumnLayout gives 320 for the notes, so the 60 above can't
  // come from that wider measure.
  EXPECT_EQ(initialColumnLayout(table, s.metrics).widths[1], 320);

  struct Case {
    int64_t column;
    ColumnAlignment alignment;
  };
  constexpr std::array<Case, 5> cases{{
      {0, ColumnAlignment::leading},
      {1, ColumnAlignment::leading},
      {2, ColumnAlignment::trailing},  // kept as number
      {3, ColumnAlignment::trailing},  // numbers in the first 1,000 rows
      {4, ColumnAlignment::trailing},  // aligned right
  }};
  ASSERT_EQ(document->columnAlignments().size(), 5u);
  for (const Case& c : cases) {
    EXPECT_EQ(document->columnAlignments()[static_cast<size_t>(c.column)], c.alignment) << c.column;
  }
  // Nothing was kept for this column, so number is detected, although rows 1000 and later hold
  // words.
  EXPECT_EQ(document->columnType(3), ColumnType::number);

  // A caller waiting for it to load goes on at once.
  const Task<void> loaded = document->loaded();
  // Only the main lane runs here, so the wait must end without any I/O work.
  s.rt.runMain();
  EXPECT_TRUE(loaded.isReady());
}

// Reads the file from disk and not through the document, so a test sees what was really written. A
// file that can't be opened gives nullopt.
std::optional<SavedView> savedIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SavedView::decode(text);
}

// The result of a parent with a view store, its draft folder made; the
// first column aligned right.
struct ViewedResult {
  // Members are built in the order they are declared, and each later one uses an earlier one: the
  // store and the parent need s, and file needs draft. Reordering them would read members before
  // they exist.
  ManualServices s;
  std::shared_ptr<ViewStore> views = std::make_shared<ViewStore>(s.folder / "Views");
  std::shared_ptr<DocumentModel> parent =
      DocumentModel::make(s.folder / "people.csv", OpenSource::dialog, s.services(views),
                          std::nullopt);
  Draft draft = resultDraft(s);
  fs::path file = draft.folder / "view.json";

  std::shared_ptr<DocumentModel> make() {
    // resultDraft only names the folder. It must exist before the write, and the fault cases also
    // list it, which throws for a missing folder.
    fs::create_directories(draft.folder);
    ResultColumns columns;
    columns.alignSettings = {ColumnAlignSetting::right};
    return DocumentModel::result(testing::tableOf("a,b\n1,2\n", 0, true), draft, s.store(),
                                 *parent, "Result 1", columns);
  }
};

// A result whose columns carry settings writes its view.json on the I/O lane
// and never on the main thread; a failed write logs, leaves nothing behind
// and keeps no id, as a failed write at once does.
TEST(ResultDocumentTest, TheViewOfAResultIsWrittenOnTheIOLane) {
  const auto kNotSaved = ::testing::StartsWith("DocumentModel: the view was not saved: ");
  const std::array<std::optional<Call>, 5> faults{std::nullopt, Call::open, Call::write,
                                                  Call::fsync, Call::rename};
  for (const std::optional<Call>& fault : faults) {
    SCOPED_TRACE(fault ? std::string(testing::callName(*fault)) : "no fault");
    ViewedResult r;
    Log::clear();
    const auto document = r.make();
    // Nothing may be on disk yet, but the lane must hold work: the write is queued and not done
    // while the document is built.
    EXPECT_FALSE(fs::exists(r.file));
    EXPECT_GT(r.s.rt.io.pending(), 0u);
    {
      // The injector lives only in this block, so the fault covers the lane's work and is gone
      // before settle runs the rest.
      std::optional<FaultInjector> injector;
      if (fault) injector.emplace().fail(*fault, EIO, 1, -1);
      r.s.rt.io.runAll();
      if (fault) {
        // Proves the write really reached the failing call; otherwise the checks below would say
        // nothing about that fault.
        EXPECT_GT(injector->count(*fault), 0);
      }
    }
    r.s.rt.settle();
    if (!fault) {
      const std::optional<SavedView> saved = savedIn(r.file);
      ASSERT_TRUE(saved);
      // The column index is stored as text, so column 0 becomes the key "0".
      EXPECT_EQ(saved->columnAligns, (SavedView::Settings{{"0", "right"}}));
      EXPECT_EQ(document->savedView().id(), saved->id);
      EXPECT_THAT(testing::logMessages(), ::testing::Not(::testing::Contains(kNotSaved)));
    } else {
      EXPECT_THAT(testing::logMessages(), ::testing::Contains(kNotSaved));
      // A count of zero means that neither view.json nor any partly written file is left in the
      // folder.
      EXPECT_EQ(std::distance(fs::directory_iterator(r.draft.folder), fs::directory_iterator()), 0);
      EXPECT_EQ(document->savedView().id(), std::nullopt);
    }
  }
}

// Saves made while the lane's write waits go behind it: the file ends as the
// last save left it, a removal included.
TEST(ResultDocumentTest, LaterViewSavesLandAfterTheQueuedOne) {
  ViewedResult r;
  const auto document = r.make();
  // The queued write still carries right from make. This save asks for left before the lane has
  // run, so left on disk shows that it landed second.
  document->book().replaceAlignSettings({{0, ColumnAlignSetting::left}});
  document->saveView();
  EXPECT_FALSE(fs::exists(r.file));
  r.s.rt.settle();
  std::optional<SavedView> saved = savedIn(r.file);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->columnAligns, (SavedView::Settings{{"0", "left"}}));

  document->book().replaceAlignSettings({{0, ColumnAlignSetting::right}});
  document->saveView(true);
  // With no settings left there is nothing to store, so the last save removes the file. If the
  // save of right just before it landed later, view.json would exist again.
  document->book().replaceAlignSettings({});
  document->saveView();
  r.s.rt.settle();
  EXPECT_FALSE(fs::exists(r.file));
  EXPECT_EQ(document->savedView().id(), std::nullopt);
}

}  // namespace
}  // namespace tsr
