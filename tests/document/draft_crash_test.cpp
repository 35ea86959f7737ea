#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/platform/uuid.h"
#include "support/document_fixtures.h"
#include "support/kill_at.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::indexedFile;
using tsr::testing::KillAt;
using tsr::testing::ManualServices;
using tsr::testing::readFileOrAbsent;

constexpr const char* kPeople = tsr::testing::kPeopleCSV;

enum class Flow { firstEdit, discard };

// In the child: the flow with its k-th file call killed; exit 0 when the flow
// ran to its end.
[[noreturn]] void runChild(ManualServices& services, Flow flow, int k) {
  auto document = indexedFile(services, std::nullopt);
  if (flow == Flow::discard) {
    if (!document->commitEdit(0, 0, "Ann") || !document->commitEdit(1, 0, "Bo")) ::_exit(3);
    services.rt.settle();
    services.scheduler->advance(3.0);  // a working copy too
    services.rt.settle();
  }
  KillAt killer(k);
  ScopedSystemCalls scope(killer);
  if (flow == Flow::firstEdit) {
    if (!document->commitEdit(0, 0, "Ann")) ::_exit(3);
  } else {
    document->discardDraft(std::nullopt);
  }
  services.rt.settle();
  ::_exit(0);
}

// No UUID folder without its record holds anything of a draft.
void expectNothingHidden(const fs::path& root) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (!isUUIDString(entry.path().filename().string())) continue;
    if (fs::exists(entry.path() / "base.json")) continue;
    EXPECT_FALSE(fs::exists(entry.path() / "journal.jsonl")) << entry.path();
    EXPECT_FALSE(fs::exists(entry.path() / "base.csv")) << entry.path();
  }
}

// The document read again, as the next launch reads it.
std::shared_ptr<DocumentModel> reopened(ManualServices& services) {
  auto document = services.file("people.csv");
  Task<void> loading = document->load();
  services.rt.settle();
  EXPECT_TRUE(loading.isReady());
  EXPECT_EQ(document->phase().kind(), DocumentPhase::Case::indexed);
  return document;
}

// A kill at each file call of the first edit, and of a discard: the first
// edit leaves no draft or one whose journal holds the edit whole or not at
// all, never part of a base copy; a discard leaves the draft whole or its
// edits gone. Reopened, the document shows one of the two, and edits on.
TEST(DraftCrashTest, AKillAtAnyCallOfTheFirstEditOrADiscardLosesNothingShown) {
  for (Flow flow : {Flow::firstEdit, Flow::discard}) {
    SCOPED_TRACE(flow == Flow::firstEdit ? "first edit" : "discard");
    int killed = 0;
    for (int k = 1; k < 300; ++k) {
      SCOPED_TRACE(k);
      ManualServices services;
      services.folder.write("people.csv", kPeople);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) runChild(services, flow, k);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

      const DraftStore store = services.store();
      EXPECT_EQ(readFileOrAbsent(services.folder / "people.csv"), kPeople);
      expectNothingHidden(store.root());
      const std::vector<Draft> listed = drafts(store);
      ASSERT_LE(listed.size(), 1u);
      for (const Draft& draft : listed) {
        const std::string base = readFileOrAbsent(draft.baseURL());
        EXPECT_TRUE(base == "<absent>" || base == kPeople) << base;
      }

      auto document = reopened(services);
      const bool edited = document->cell(0, 0) == "Ann";
      if (flow == Flow::firstEdit) {
        EXPECT_TRUE(edited || document->cell(0, 0) == "Ada");
        if (!listed.empty() && readFileOrAbsent(listed[0].journalURL()).find('\n') != std::string::npos) {
          EXPECT_TRUE(edited);
        }
      } else {
        // Both edits or neither.
        EXPECT_EQ(document->cell(1, 0) == "Bo", edited);
        if (!edited) {
          EXPECT_EQ(document->cell(1, 0), "Bob");
        }
        if (!wasKilled) {
          EXPECT_TRUE(listed.empty());
        }
      }
      // The document edits on, into the one draft of the file.
      ASSERT_TRUE(document->commitEdit(2, 0, "Cyd"));
      services.rt.settle();
      EXPECT_EQ(document->cell(2, 0), "Cyd");
      EXPECT_EQ(drafts(store).size(), 1u);
      if (!wasKilled) break;
      ++killed;
    }
    EXPECT_GT(killed, 5);
  }
}

}  // namespace
}  // namespace tsr
