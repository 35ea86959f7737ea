/*
 * Runs a document's save as to its end against real files in a temporary folder and checks what is
 * then on disk, in the document and in the recorded events. A helper builds an indexed file with
 * one committed edit; another starts the save, settles the runtime and turns a thrown error into a
 * return value. The last test first records the system calls of a successful save, then repeats
 * the save once per recorded call with that call failing. This works only if each run makes the
 * same calls up to the failure, so setup work is settled before recording or injecting begins.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/temporary_folder.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::ManualServices;

// The two texts differ in one cell: row 0 is the first line below the header, so an edit of cell
// (0, 0) to "Ann" turns "Ada,36" into "Ann,36" and leaves the other lines alone.
constexpr const char* kPeople = "name,age\nAda,36\nBob,41\nCy,7\n";
constexpr const char* kEdited = "name,age\nAnn,36\nBob,41\nCy,7\n";

using tsr::testing::readFileOrAbsent;

std::shared_ptr<DocumentModel> editedFile(ManualServices& services,
                                          const std::string& text = kPeople,
                                          const std::string& value = "Ann") {
  // The file must exist before the table is read from it, and the base fingerprint is taken while
  // the bytes on disk are still the unedited ones. The edit comes last, once the document has its
  // table and its indexed phase.
  const fs::path path = services.folder.write("people.csv", text);
  auto document = services.file("people.csv");
  document->setTable(CSVFile::open(path)->preview(1 << 20));
  DocumentAccess::documentDraft(*document).setBaseFingerprint(Fingerprint::of(path.string()));
  document->setPhase(DocumentPhase::indexed());
  EXPECT_TRUE(document->commitEdit(0, 0, value));
  return document;
}

// Runs the save as to its end; the error it threw, if any.
std::optional<AppError> saveAs(ManualServices& services, DocumentModel& document,
                               const fs::path& target) {
  // The task makes progress only as the runtime is settled, so it is checked for completion before
  // its result is read. result() rethrows a stored error; an exception other than AppError passes
  // through and fails the test.
  Task<void> saving = document.saveAs(target);
  services.rt.settle();
  EXPECT_TRUE(saving.isReady());
  try {
    saving.result();
    return std::nullopt;
  } catch (const AppError& error) {
    return error;
  }
}

// The comparison adds 1 for a matching event name and 0 otherwise.
int eventCount(ManualServices& services, const std::string& name) {
  int count = 0;
  for (const auto& event : services.telemetry->events()) count += event.name == name;
  return count;
}

TEST(SaveAsFlowTest, TheDocumentBecomesTheNewFileWithoutADraft) {
  ManualServices services;
  auto document = editedFile(services);
  // A copy, since the save detaches the draft from the document; its folder path is needed
  // afterwards to see that the folder is gone.
  const Draft draft = *document->draft();
  // Switched on so that the later check shows the save resetting it, rather than finding a value
  // that was never set.
  DocumentAccess::saveSlot(*document).setDontAskAgain(true);
  const fs::path target = services.folder / "copy.csv";
  // The helper returns an error or nothing, so a false value here means the save succeeded.
  ASSERT_FALSE(saveAs(services, *document, target));
  EXPECT_EQ(readFileOrAbsent(target), kEdited);
  EXPECT_EQ(readFileOrAbsent(services.folder / "people.csv"), kPeople);
  EXPECT_EQ(document->url(), target);
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_TRUE(document->overlay().isEmpty());
  EXPECT_FALSE(document->dontAskAgain());
  EXPECT_FALSE(document->savedView().id().has_value());
  EXPECT_FALSE(fs::exists(draft.folder));
  EXPECT_EQ(document->cell(0, 0), "Ann");
  EXPECT_EQ(eventCount(services, "file_saved"), 1);
  EXPECT_FALSE(document->isSaving());
}

// "copy.TSV" and "copy.tab" come out with tabs, so the case of the extension does not matter;
// ".txt" and a name without an extension keep the commas of the source.
TEST(SaveAsFlowTest, TheExtensionChoosesTheDelimiter) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  const std::vector<Case> cases{
      {"copy.TSV", "name\tage\nAnn\t36\nBob\t41\nCy\t7\n"},
      {"copy.tab", "name\tage\nAnn\t36\nBob\t41\nCy\t7\n"},
      {"copy.txt", kEdited},
      {"copy", kEdited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = editedFile(services);
    ASSERT_FALSE(saveAs(services, *document, services.folder / c.name));
    EXPECT_EQ(readFileOrAbsent(services.folder / c.name), c.bytes);
  }
}

// The lone byte 0xFC is the u with umlaut in Windows-1252 and is not valid UTF-8, hence the
// detected encoding. The arrow U+2192 has no Windows-1252 byte, so the whole file is converted:
// the city in the unedited column is written with a two-byte UTF-8 letter too.
TEST(SaveAsFlowTest, TextTheEncodingCannotHoldTurnsTheFileToUTF8) {
  ManualServices services;
  auto document = editedFile(services, "name,city\nAda,Z\xfcrich\n", "\u2192 Ann");
  ASSERT_EQ(document->table().dialect().encoding, Dialect::Encoding::windows1252);
  const size_t events = services.telemetry->events().size();
  ASSERT_FALSE(saveAs(services, *document, services.folder / "out.csv"));
  EXPECT_EQ(readFileOrAbsent(services.folder / "out.csv"), "name,city\n\u2192 Ann,Z\u00fcrich\n");
  EXPECT_EQ(services.telemetry->events().size(), events + 1);  // file_saved only
}

TEST(SaveAsFlowTest, AnUntitledSheetIsTitledAfterItsSave) {
  ManualServices services;
  auto document = services.newSheet();
  ASSERT_TRUE(document->commitEdit(0, 0, "x"));
  ASSERT_TRUE(document->isUntitled());
  EXPECT_EQ(document->suggestedSaveName(), "Untitled 2.csv");
  // Kept for its paths: the first save must leave this folder in place, the second must remove it.
  const Draft draft = *document->draft();
  // Into the draft folder it drops: refused, nothing lost.
  const std::optional<AppError> refused = saveAs(services, *document, draft.folder / "mine.csv");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind(), AppError::Kind::io);
  EXPECT_TRUE(document->draft().has_value());
  EXPECT_TRUE(fs::exists(draft.journalURL()));

  // The same document is saved again, which shows that the refusal left it usable.
  const fs::path target = services.folder / "sheet.csv";
  ASSERT_FALSE(saveAs(services, *document, target));
  EXPECT_FALSE(document->isUntitled());
  EXPECT_FALSE(DocumentAccess::identity(*document).readsNoFile());
  EXPECT_FALSE(DocumentAccess::identity(*document).minimumSize().has_value());
  EXPECT_EQ(document->url(), target);
  EXPECT_FALSE(fs::exists(draft.folder));
  EXPECT_EQ(document->suggestedSaveName(), "sheet.csv");
  // The edited cell is the first of the sheet, so its text opens the file; the remaining cells are
  // not compared.
  EXPECT_EQ(readFileOrAbsent(target).substr(0, 1), "x");
}

// Whatever system call of a save as fails, the old file is untouched, the
// target is absent, its old content or the whole new file, and on failure
// the document and its draft are as they were.
TEST(SaveAsFlowTest, EveryFailingCallLeavesTargetAndDraftWhole) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    // Settling finishes the work that the edit queued. Otherwise its system calls would mix with
    // those of the save and shift the positions counted below.
    const auto prepare = [existing](ManualServices& services) {
      auto document = editedFile(services);
      if (existing) services.folder.write("out.csv", "old,target\n");
      services.rt.settle();
      return document;
    };
    // Run without a fault, only to record the order of calls. The index k used below is a position
    // in this list, counted from 0.
    std::vector<testing::Call> calls;
    {
      ManualServices services;
      auto document = prepare(services);
      testing::FaultInjector counting;
      ASSERT_FALSE(saveAs(services, *document, services.folder / "out.csv"));
      calls = counting.calls();
    }
    // Guards against a recording that caught next to nothing, with which the loop below would
    // prove little.
    ASSERT_GT(calls.size(), 5u);
    for (size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE(k);
      ManualServices services;
      auto document = prepare(services);
      const fs::path target = services.folder / "out.csv";
      // Taken before the fault, as the state to which a failed save must be compared, down to the
      // bytes of the journal.
      const Overlay overlay = document->overlay();
      const Draft draft = *document->draft();
      const std::string journal = readFileOrAbsent(draft.journalURL());
      std::optional<AppError> error;
      {
        // The injector lives only for the save; the reads and directory listings that follow must
        // reach the real file system.
        testing::FaultInjector faults;
        faults.failAt(k, EIO);
        error = saveAs(services, *document, target);
      }
      EXPECT_EQ(readFileOrAbsent(services.folder / "people.csv"), kPeople);
      const std::string onDisk = readFileOrAbsent(target);
      if (existing) {
        EXPECT_TRUE(onDisk == "old,target\n" || onDisk == kEdited) << onDisk;
      } else {
        EXPECT_TRUE(onDisk == "<absent>" || onDisk == kEdited) << onDisk;
      }
      // Both outcomes are allowed, because a save can complete although one of its calls failed.
      // An error then requires the old document state and one failure event; success requires the
      // full new bytes and the new URL.
      if (error) {
        EXPECT_EQ(document->overlay(), overlay);
        EXPECT_EQ(document->draft(), draft);
        EXPECT_EQ(readFileOrAbsent(draft.journalURL()), journal);
        EXPECT_EQ(document->url(), services.folder / "people.csv");
        EXPECT_EQ(eventCount(services, "file_save_failed"), 1);
      } else {
        EXPECT_EQ(onDisk, kEdited);
        EXPECT_EQ(document->url(), target);
      }
      EXPECT_FALSE(document->isSaving());
      // Only a failed removal leaves the replacement folder behind.
      const bool removal = calls[k] == testing::Call::unlink || calls[k] == testing::Call::rmdir ||
                           calls[k] == testing::Call::unlinkat || calls[k] == testing::Call::lstat;
      // The folder listing is skipped for these calls, since the one made to fail may be the very
      // step that cleans up.
      if (removal) continue;
      SCOPED_TRACE(testing::callName(calls[k]));
      for (const auto& entry : fs::directory_iterator(services.folder.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tsr-replace"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace tsr
