/*
 * Drives the making of a draft by a document's first edit, from commitEdit through the journal to
 * the copy of the file into base.csv. The edit is journaled at once and the copy runs later, when
 * services.rt.settle() lets queued work finish, so checks before and after settle see different
 * states of the disk. The tests bring failing system calls, a deleted file, layout changes and
 * flows that drop the draft into that sequence. They then compare the document, the draft's
 * folder, the store's list and the telemetry events.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::Call;
using tsr::testing::DocumentAccess;
using tsr::testing::FaultInjector;
using tsr::testing::indexedFile;
using tsr::testing::ManualServices;
using tsr::testing::readFileOrAbsent;

constexpr const char* kPeople = tsr::testing::kPeopleCSV;

// Each comparison adds 0 or 1, so an event that was not sent gives 0.
int eventCount(ManualServices& services, const std::string& name) {
  int count = 0;
  for (const auto& event : services.telemetry->events()) count += event.name == name;
  return count;
}

// The first edit of each kind of document: what draft it makes, and where.
TEST(FirstEditTest, TheFirstEditMakesTheDraftTheDocumentNeeds) {
  struct Case {
    const char* name;
    // Makes the document; may prepare the store.
    std::function<std::shared_ptr<DocumentModel>(ManualServices&)> make;
    // Armed after make has returned, so opening the document is not hit; the injector lives past
    // settle, so the copy behind the edit is.
    std::function<void(FaultInjector&)> faults;
    bool draftMade;
    bool baseCopied;      // base.csv holds the file's bytes once settled
    int failures;         // draft_write_failed events
    bool keepsShellId;
  };
  const auto none = [](FaultInjector&) {};
  const std::array<Case, 5> cases{{
      {"a file", [](ManualServices& s) { return indexedFile(s); }, none, true, true, 0, false},
      {"a new sheet", [](ManualServices& s) { return s.newSheet(); }, none, true, false, 0, false},
      {"a shell of result tabs",
       [](ManualServices& s) {
         auto document = indexedFile(s);
         const std::optional<fs::path> folder = document->resultTabsFolder();
         tsr::testing::writeFile(*folder / "tabs.json", R"({"tabs":[]})");
         // A base.csv already in the shell's folder must be gone right after the edit and hold the
         // file's bytes after settle. The two reads of baseURL below check both.
         tsr::testing::writeFile(*folder / "base.csv", "stale copy\n");
         return document;
       },
       none, true, true, 0, true},
      {"a failed clone and copy", [](ManualServices& s) { return indexedFile(s); },
       [](FaultInjector& f) {
         // The clone is answered as unsupported and copy_file_range with an I/O error, so neither
         // way yields a base.csv. The edit still stands: the draft and its journal line are
         // expected, with one failure event and no leftover temporary file.
         f.fail(Call::ficlone, EOPNOTSUPP).fail(Call::copyFileRange, EIO, 1, -1);
       },
       true, false, 1, false},
      {"an edit that leaves nothing", [](ManualServices& s) { return indexedFile(s); }, none, false,
       false, 0, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = c.make(services);
    // Read before the edit, because the edit turns the shell into a draft and shell() is empty
    // afterwards.
    const std::optional<DraftID> shellId = document->fileDraftID();
    const fs::path original = document->url();
    FaultInjector faults;
    c.faults(faults);
    const bool nothing = !c.draftMade;
    // Setting a cell to the text it shows leaves no edit and journals nothing.
    ASSERT_TRUE(document->commitEdit(0, 0, nothing ? document->cell(0, 0) : "Ann"));
    // Untitled sheets are left out because their base.csv is an empty file of their own, not a
    // copy of another one.
    if (document->draft() && !document->isUntitled()) {
      // Shown and journaled before any byte of the copy is written.
      EXPECT_EQ(readFileOrAbsent(document->draft()->baseURL()), "<absent>");
      EXPECT_EQ(document->cell(0, 0), "Ann");
    }
    services.rt.settle();
    ASSERT_EQ(document->draft().has_value(), c.draftMade);
    EXPECT_EQ(eventCount(services, "draft_write_failed"), c.failures);
    if (!c.draftMade) {
      EXPECT_TRUE(drafts(services.store()).empty());
      continue;
    }
    // Bound after settle, so the record shows what the finished copy left in it.
    const Draft& draft = *document->draft();
    EXPECT_EQ(document->journalLength(), 1);
    EXPECT_NE(readFileOrAbsent(draft.journalURL()).find("Ann"), std::string::npos);
    EXPECT_FALSE(document->shell().has_value());
    EXPECT_EQ(draft.folder.filename().string(), draft.info.id.raw());
    if (c.keepsShellId) {
      ASSERT_TRUE(shellId.has_value());
      EXPECT_EQ(draft.info.id, *shellId);
      EXPECT_TRUE(fs::exists(draft.folder / "tabs.json"));
    }
    if (document->isUntitled()) {
      // A new sheet has no file elsewhere, so its url is the draft's own base.csv. That file is
      // empty, and the sheet's size comes from minimumSize in the record instead.
      EXPECT_EQ(document->url(), draft.baseURL());
      EXPECT_EQ(readFileOrAbsent(draft.baseURL()), "");
      EXPECT_EQ(draft.info.minimumSize, (SheetSize{DocumentModel::newSheetRows, DocumentModel::newSheetColumns}));
      continue;
    }
    EXPECT_EQ(document->url(), original);
    EXPECT_EQ(draft.info.originalPath, standardizedPath(original).string());
    EXPECT_TRUE(draft.info.titleLines);
    EXPECT_FALSE(draft.info.untitled);
    EXPECT_EQ(readFileOrAbsent(draft.baseURL()), c.baseCopied ? kPeople : "<absent>");
    if (c.baseCopied) {
      // The stamp in the record must be that of base.csv as it now lies in the draft's folder.
      EXPECT_EQ(FileStamp::of(draft.baseURL().string()), draft.info.fingerprint.stamp());
    }
    // Nothing of a copy is left beside the draft's own files.
    for (const std::string& name : tsr::testing::namesIn(draft.folder)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_EQ(drafts(services.store()).size(), 1u);
  }
}

TEST(FirstEditTest, JournalLinesCarryTheChosenLayoutOnly) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
  const CSVTable detected = document->table();
  // No title lines and no header, so the old header line counts as data and the layout differs
  // from the detected one. The edit made under it must name its layout; going back to the detected
  // table makes the next line plain again.
  document->setTable(detected.withLayout(0, false));
  ASSERT_TRUE(document->commitEdit(1, 1, "42"));
  document->setTable(detected);
  ASSERT_TRUE(document->commitEdit(2, 1, "8"));
  services.rt.settle();
  const std::string journal = readFileOrAbsent(document->draft()->journalURL());
  std::vector<std::string> lines;
  // Takes complete lines only: for "a\nb" it pushes "a" and stops, since no newline follows "b". A
  // half-written last line would therefore make the count below fail.
  for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(journal.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u);
  const auto hasLayout = [](const std::string& line) {
    return line.find("\"headerRow\"") != std::string::npos;
  };
  EXPECT_FALSE(hasLayout(lines[0]));
  EXPECT_TRUE(hasLayout(lines[1])) << lines[1];
  EXPECT_FALSE(hasLayout(lines[2]));
}

// Every failure of the draft's making refuses the edit and leaves the
// document, the shell and the disk as they were, except what the store keeps
// by design (a folder without its record, listed by nobody).
TEST(FirstEditTest, AFailedFirstEditIsRefusedAndShowsNothing) {
  struct Case {
    const char* name;
    bool shell;
    Call call;
    // Counts calls of that kind from 1 after the injector is set up; the folder and shell made
    // before it are not counted.
    int nth;
  };
  const std::array<Case, 5> cases{{
      {"the folder", false, Call::mkdir, 1},
      {"the record", false, Call::rename, 1},
      {"the journal", false, Call::flock, 1},
      {"the shell's new record", true, Call::rename, 1},
      {"the shell's journal", true, Call::flock, 1},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = indexedFile(services);
    std::optional<fs::path> shellFolder;
    if (c.shell) shellFolder = document->resultTabsFolder();
    const std::string recordBefore = shellFolder ? readFileOrAbsent(*shellFolder / "base.json") : "";
    {
      // The inner scope ends the faults before settle, so neither the work still queued nor the
      // second edit meets them.
      FaultInjector faults;
      faults.fail(c.call, EIO, c.nth);
      EXPECT_TRUE(document->commitEdit(0, 0, "Ann"));  // reported, the editor closes
    }
    services.rt.settle();
    EXPECT_EQ(document->cell(0, 0), "Ada");
    EXPECT_EQ(document->journalLength(), 0);
    EXPECT_FALSE(document->canUndo());
    EXPECT_EQ(eventCount(services, "draft_write_failed"), 1);
    // A listed draft may have an empty journal or none, but no complete line. The text "<absent>"
    // holds no newline either, so a missing journal passes too.
    for (const Draft& d : drafts(services.store())) {
      EXPECT_EQ(readFileOrAbsent(d.journalURL()).find('\n'), std::string::npos);
    }
    // The record is put in place by the rename, so when that fails the old base.json must be byte
    // for byte what it was and the document must still hold its shell.
    if (c.call == Call::rename && c.shell) {
      ASSERT_TRUE(document->shell().has_value());
      EXPECT_FALSE(document->draft().has_value());
      EXPECT_EQ(readFileOrAbsent(*shellFolder / "base.json"), recordBefore);
    }
    // The next edit goes through.
    ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
    services.rt.settle();
    EXPECT_EQ(document->cell(0, 0), "Ann");
    EXPECT_EQ(document->journalLength(), 1);
    // The second try has to reuse the shell's folder, or the result tabs in it would be cut off
    // from the draft.
    if (c.shell) {
      EXPECT_EQ(document->draft()->folder, *shellFolder);
    }
  }
}

TEST(FirstEditTest, AFirstEditWithoutAFingerprintHashesTheFileAndFailsWithoutOne) {
  ManualServices services;
  auto document = indexedFile(services);
  // With no fingerprint at hand the edit has to hash the file itself. The file is removed first,
  // so there is nothing to hash and the edit must be refused without leaving a draft in the store.
  DocumentAccess::documentDraft(*document).setBaseFingerprint(std::nullopt);
  fs::remove(services.folder / "people.csv");
  EXPECT_TRUE(document->commitEdit(0, 0, "Ann"));
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_EQ(document->cell(0, 0), "Ada");
  EXPECT_TRUE(drafts(services.store()).empty());
  services.folder.write("people.csv", kPeople);
  // The refusal must not stick: with the file back, the same edit hashes it and makes the draft.
  ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
  services.rt.settle();
  EXPECT_EQ(document->draft()->info.fingerprint, Fingerprint::of((services.folder / "people.csv").string()));
  EXPECT_EQ(readFileOrAbsent(document->draft()->baseURL()), kPeople);
}

// The copy runs behind the edit; the flows that drop the draft wait for it
// or stop it, so no copy writes into a folder being removed.
TEST(FirstEditTest, TheBaseCopyRunsAfterTheEditAndTheDropFlowsWaitForIt) {
  enum class Flow { discard, replace, saveAs, close };
  const std::array<std::pair<const char*, Flow>, 4> flows{
      {{"discard", Flow::discard}, {"replace", Flow::replace}, {"save as", Flow::saveAs},
       {"close", Flow::close}}};
  for (const auto& [name, flow] : flows) {
    SCOPED_TRACE(name);
    ManualServices services;
    auto document = indexedFile(services);
    ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
    // A copy, not a reference: three of the flows drop the document's draft, and its paths are
    // still needed to look at the disk afterwards.
    const Draft draft = *document->draft();
    EXPECT_TRUE(document->isCopyingBase());
    EXPECT_EQ(readFileOrAbsent(draft.baseURL()), "<absent>");
    EXPECT_NE(readFileOrAbsent(draft.journalURL()), "<absent>");
    switch (flow) {
      case Flow::discard:
        // The folder has to be gone before settle, so discarding cannot wait for the queue.
        // Settling afterwards shows that the stopped copy does not bring the folder back.
        document->discardDraft(std::nullopt);
        EXPECT_FALSE(document->isCopyingBase());
        EXPECT_FALSE(fs::exists(draft.folder));
        services.rt.settle();  // the stopped copy runs and writes nothing
        EXPECT_FALSE(fs::exists(draft.folder));
        EXPECT_EQ(eventCount(services, "draft_write_failed"), 0);
        break;
      case Flow::replace: {
        const SaveRequest request = document->save();
        const auto state = std::get<SaveRequest::ShowSheet>(request.value).state;
        Task<SaveRequest> replacing = document->confirmReplace(state, false, false);
        // The replace needs the hash, then waits for the copy: one io job at
        // a time, the copy's last.
        services.rt.runMain();
        // Had the replace finished here, it would have removed the folder while the copy was still
        // to come.
        EXPECT_FALSE(replacing.isReady());
        services.rt.settle();
        ASSERT_TRUE(replacing.isReady());
        EXPECT_EQ(replacing.result(), SaveRequest::replaced());
        EXPECT_FALSE(fs::exists(draft.folder));
        break;
      }
      case Flow::saveAs: {
        Task<void> saving = document->saveAs(services.folder / "out.csv");
        services.rt.settle();
        ASSERT_TRUE(saving.isReady());
        EXPECT_FALSE(fs::exists(draft.folder));
        break;
      }
      case Flow::close: {
        document->close();
        services.rt.settle();
        // A running copy completes for the draft that stays.
        EXPECT_EQ(readFileOrAbsent(draft.baseURL()), kPeople);
        break;
      }
    }
    EXPECT_FALSE(document->isCopyingBase());
    // Only closing keeps the draft; after the other flows the Drafts folder must be empty.
    for (const std::string& name : tsr::testing::namesIn(services.folder / "Drafts")) {
      EXPECT_TRUE(flow == Flow::close) << "left behind: " << name;
    }
  }
}

}  // namespace
}  // namespace tsr
