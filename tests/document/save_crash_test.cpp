/*
 * Kills a process in the middle of writing and checks that no edit is lost on disk. For each k the
 * parent forks a child that prepares an edited document, installs a killer for the k-th system
 * call and runs one of four flows. The parent waits, then judges the shared temporary folder by
 * file content alone, as the child's memory is gone. k rises until a child reaches the end of its
 * flow alive, so the kills cover its calls one after another.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/platform/file_io.h"
#include "core/platform/system_calls.h"
#include "support/document_fixtures.h"
#include "support/kill_at.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::KillAt;
using tsr::testing::ManualServices;

// The only contents accepted for a finished file: before the edit, after it, and what stood at the
// save as target beforehand. Anything between them counts as a torn write.
constexpr const char* kPeople = "name,age\nAda,36\nBob,41\nCy,7\n";
constexpr const char* kEdited = "name,age\nAnn,36\nBob,41\nCy,7\n";
constexpr const char* kOldTarget = "old,target\n";

using tsr::testing::readFileOrAbsent;

enum class Flow { workingCopy, replace, saveAsNew, saveAsExisting };

// In the child: an edited document, then the flow with the k-th call killed.
[[noreturn]] void runChild(ManualServices& services, Flow flow, int k) {
  // Setup runs before the killer is installed, so its calls are not counted and k = 1 means the
  // first call of the flow itself.
  const fs::path path = services.folder.write("people.csv", kPeople);
  if (flow == Flow::saveAsExisting) services.folder.write("out.csv", kOldTarget);
  auto document = services.file("people.csv");
  document->setTable(CSVFile::open(path)->preview(1 << 20));
  DocumentAccess::documentDraft(*document).setBaseFingerprint(Fingerprint::of(path.string()));
  document->setPhase(DocumentPhase::indexed());
  // Exit code 3 means the setup failed and 4 that the flow did not finish as expected; the parent
  // accepts only 0 or SIGKILL. _exit runs no destructors, so the child does not clean up the
  // temporary folder that the parent still has to read.
  if (!document->commitEdit(0, 0, "Ann")) ::_exit(3);
  services.rt.settle();
  std::optional<ReplaceSheetState> state;
  if (flow == Flow::replace) {
    // A replace needs the sheet state that a save request hands out. It is fetched here, and the
    // runtime settled, so that only the confirmed replace is exposed to the kill.
    const SaveRequest request = document->save();
    state = std::get<SaveRequest::ShowSheet>(request.value).state;
    services.rt.settle();
  }
  // From here on the scoped system calls go through the killer, which counts them.
  KillAt killer(k);
  ScopedSystemCalls scope(killer);
  switch (flow) {
    case Flow::workingCopy:
      // The working copy waits for scheduler time; advancing the clock makes it due and settling
      // runs it.
      services.scheduler->advance(3.0);
      services.rt.settle();
      break;
    case Flow::replace: {
      Task<SaveRequest> replacing = document->confirmReplace(*state, false, false);
      services.rt.settle();
      if (!replacing.isReady() || replacing.result() != SaveRequest::replaced()) ::_exit(4);
      break;
    }
    case Flow::saveAsNew:
    case Flow::saveAsExisting: {
      Task<void> saving = document->saveAs(services.folder / "out.csv");
      services.rt.settle();
      if (!saving.isReady()) ::_exit(4);
      break;
    }
  }
  ::_exit(0);
}

// With the error code, a missing Drafts folder gives an empty iteration instead of an exception. A
// folder without a journal is passed over, so the result is empty also when only such remains
// exist.
std::optional<fs::path> draftFolder(const ManualServices& services) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(services.folder / "Drafts", error)) {
    if (entry.is_directory() && fs::exists(entry.path() / "journal.jsonl")) return entry.path();
  }
  return std::nullopt;
}

// Searching backwards from position 0 can match only at the start of the name, which makes this a
// prefix test.
std::vector<std::string> leftReplacementFolders(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kReplacementFolderPrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A journal holding the one edit, whole.
bool journalWhole(const fs::path& folder) {
  // A missing file reads as "<absent>", which has no final newline and so fails the test. The
  // newline shows that the last line was written to its end.
  const std::string journal = readFileOrAbsent(folder / "journal.jsonl");
  return !journal.empty() && journal.back() == '\n' && journal.find("Ann") != std::string::npos;
}

// The bound of 400 only stops a flow that never ends; the normal way out is the first child that
// exits with 0. That last, unkilled run is checked like the others.
TEST(SaveCrashTest, AKillAtAnyCallLeavesOldOrNewBytesAndEveryEdit) {
  struct Case {
    const char* name;
    Flow flow;
  };
  const std::vector<Case> cases{{"working copy", Flow::workingCopy},
                                {"replace", Flow::replace},
                                {"save as, new target", Flow::saveAsNew},
                                {"save as, existing target", Flow::saveAsExisting}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted per flow, to prove afterwards that the kills really struck.
    int killed = 0;
    int leftFolders = 0;
    for (int k = 1; k < 400; ++k) {
      SCOPED_TRACE(k);
      // Created before the fork, so that parent and child use the same folder.
      ManualServices services;
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // Does not return, so the child never reaches the checks below.
      if (child == 0) runChild(services, c.flow, k);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

      const std::string original = readFileOrAbsent(services.folder / "people.csv");
      const std::optional<fs::path> draft = draftFolder(services);
      switch (c.flow) {
        case Flow::workingCopy: {
          EXPECT_EQ(original, kPeople);
          // This flow leaves the original alone, so the journal must survive a kill at each point;
          // the working copy is extra and may be missing, but not partial.
          ASSERT_TRUE(draft.has_value());
          EXPECT_TRUE(journalWhole(*draft));
          const std::string working = readFileOrAbsent(*draft / "working.csv");
          EXPECT_TRUE(working == "<absent>" || working == kEdited) << working;
          break;
        }
        case Flow::replace:
          EXPECT_TRUE(original == kPeople || original == kEdited) << original;
          // Until the new file stands, the draft holds the edit.
          if (original == kPeople) {
            ASSERT_TRUE(draft.has_value());
            EXPECT_TRUE(journalWhole(*draft));
          }
          break;
        case Flow::saveAsNew:
        case Flow::saveAsExisting: {
          EXPECT_EQ(original, kPeople);
          const std::string target = readFileOrAbsent(services.folder / "out.csv");
          if (c.flow == Flow::saveAsNew) {
            // A new target may be found created but still empty. An existing one has no such
            // state: its old bytes must stand until the new ones do.
            EXPECT_TRUE(target == "<absent>" || target.empty() || target == kEdited) << target;
          } else {
            EXPECT_TRUE(target == kOldTarget || target == kEdited) << target;
          }
          // The edit must be in one of two places: as long as the target lacks it, the draft must
          // still hold it.
          if (target != kEdited) {
            ASSERT_TRUE(draft.has_value());
            EXPECT_TRUE(journalWhole(*draft));
          }
          break;
        }
      }
      // What a killed replace or save as left beside the file goes with the
      // next one there.
      if (!leftReplacementFolders(services.folder.path()).empty()) ++leftFolders;
      { FileIO::ReplacementFolder next = FileIO::replacementFolder(services.folder / "people.csv"); }
      // Making a replacement folder clears stale ones, and leaving the scope removes the new one,
      // so none may remain.
      EXPECT_TRUE(leftReplacementFolders(services.folder.path()).empty());
      if (!wasKilled) break;  // the flow ran to its end
      ++killed;
    }
    // Without these two counts the test could pass with kills that came too late or never
    // interrupted a replacement.
    EXPECT_GT(killed, 3);
    if (c.flow != Flow::workingCopy) {
      EXPECT_GT(leftFolders, 0);
    }
  }
}

}  // namespace
}  // namespace tsr
