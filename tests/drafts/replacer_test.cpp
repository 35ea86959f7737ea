#include "core/drafts/replacer.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/journal.h"
#include "core/drafts/overlay.h"
#include "core/foundation/log.h"
#include "core/foundation/task.h"
#include "support/thrown_error.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::appErrorOf;
using testing::Call;
using testing::FaultInjector;
using testing::logMessages;
using testing::readFile;
using testing::TemporaryFolder;

constexpr const char* kContent = "name,count\nalpha,1\nbeta,2\ngamma,3\n";
// kContent with the fixture's two edits.
constexpr const char* kEdited = "name,count\nalpha,10\nbeta,2\nGAMMA,3\n";

Edit cell(int64_t row, int64_t column, std::string text) {
  return Edit::operation(Operation::setCell(row, column, std::move(text)));
}

bool logged(const std::string& line) {
  const auto messages = logMessages();
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// Calls through to the system, running a hook just before chosen calls: how
// another program's change lands in a window of the replace.
class Hooked : public SystemCalls {
 public:
  std::function<void()> beforeFsync, beforeRenameat2, afterMkdtemp;
  int fsync(int fd) override {
    if (beforeFsync) std::exchange(beforeFsync, nullptr)();
    return SystemCalls::fsync(fd);
  }
  int failRenameat2From = 0;  // 1-based; 0: none fails
  bool noExchange = false;     // a file system without RENAME_EXCHANGE
  int renameat2(int a, const char* from, int b, const char* to, unsigned int flags) override {
    if (beforeRenameat2) std::exchange(beforeRenameat2, nullptr)();
    if (noExchange && (flags & RENAME_EXCHANGE) != 0) {
      errno = EINVAL;
      return -1;
    }
    if (failRenameat2From > 0 && --failRenameat2From == 0) {
      failRenameat2From = 1;
      errno = EIO;
      return -1;
    }
    return SystemCalls::renameat2(a, from, b, to, flags);
  }
  char* mkdtemp(char* pattern) override {
    char* made = SystemCalls::mkdtemp(pattern);
    if (made && afterMkdtemp) afterMkdtemp();
    return made;
  }
};

void touch(const fs::path& path, int64_t secondsForward = 5) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += secondsForward;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = temp.write("data.csv", kContent);
    open();
    overlay.apply(cell(0, 1, "10"), table);
    overlay.apply(cell(2, 0, "GAMMA"), table);
    draftRecord = store.create(path, Fingerprint::of(path), std::nullopt, [](const AppError&) {});
    Journal journal(draftRecord);
    journal.append(cell(0, 1, "10"));
    journal.append(cell(2, 0, "GAMMA"));
    consent = ReplaceConsent{Fingerprint::of(path), summary(overlay), std::nullopt,
                             editsDigest(overlay)};
  }

  void open() { table = blockOn(CSVFile::open(path)->index(std::nullopt)); }

  std::optional<std::string> replace(const fs::path& at,
                                     Replacer::Hashing hashing = Replacer::Hashing::whileWriting) {
    return Replacer::replace(at, table, overlay, consent, store, draftRecord.info.id, hashing);
  }
  std::optional<std::string> replace() { return replace(path); }

  // Nothing but the original and the drafts folder stands beside the
  // original: no replacement folder is left behind.
  void expectNoReplacementFolder() {
    EXPECT_EQ(temp.names(), (std::vector<std::string>{"Drafts", "data.csv"}));
  }
  void expectUntouched(const std::string& content = kContent) {
    EXPECT_EQ(readFile(path), content);
    EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
    expectNoReplacementFolder();
  }

  TemporaryFolder temp;
  DraftStore store{temp / "Drafts"};
  fs::path path;
  CSVTable table;
  Overlay overlay;
  Draft draftRecord;
  ReplaceConsent consent;
};

TEST_F(ReplacerTest, ReplacesAndDeletesADraftWithoutTabs) {
  EXPECT_EQ(replace(), std::nullopt);
  EXPECT_EQ(readFile(path), kEdited);
  EXPECT_FALSE(fs::exists(draftRecord.folder));
  expectNoReplacementFolder();
}

TEST_F(ReplacerTest, ADraftWithTabsKeepsThemAndLosesItsEdits) {
  testing::writeFile(draftRecord.folder / "tabs.json", "[]");
  EXPECT_EQ(replace(), std::nullopt);
  EXPECT_TRUE(fs::exists(draftRecord.folder / "base.json"));
  EXPECT_TRUE(fs::exists(draftRecord.folder / "tabs.json"));
  EXPECT_FALSE(fs::exists(draftRecord.journalURL()));
  EXPECT_FALSE(fs::exists(draftRecord.baseURL()));
}

TEST_F(ReplacerTest, KeepsTheOriginalsModeAndReplacesALinksTarget) {
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const fs::path link = temp / "link.csv";
  fs::create_symlink(path, link);
  consent.fingerprintSeen = Fingerprint::of(path);
  EXPECT_EQ(replace(link), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), path);
  EXPECT_EQ(readFile(path), kEdited);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(temp.names(), (std::vector<std::string>{"Drafts", "data.csv", "link.csv"}));
}

TEST_F(ReplacerTest, AChangeAfterConsentIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::array<Case, 2> cases{{
      {"touch", [](const fs::path& p) { touch(p); }},
      {"same size and date, other bytes",
       [](const fs::path& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         std::string other = kContent;
         other[12] = 'A';
         testing::writeFile(p, other);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(path, kContent);
    consent.fingerprintSeen = Fingerprint::of(path);
    c.change(path);
    const std::string now = readFile(path);
    EXPECT_EQ(appErrorOf([&] { replace(); }).kind(), AppError::Kind::originalChanged);
    EXPECT_TRUE(logged("Replacer: data.csv changed after consent"));
    expectUntouched(now);
  }
}

TEST_F(ReplacerTest, AnEditAfterConsentIsStale) {
  // Same row as a reviewed edit: the counts stay, only the digest tells.
  overlay.apply(cell(0, 0, "ALPHA"), table);
  ASSERT_EQ(summary(overlay), consent.summarySeen);
  EXPECT_EQ(appErrorOf([&] { replace(); }).kind(), AppError::Kind::consentStale);
  EXPECT_TRUE(logged("Replacer: the changes differ from the reviewed ones"));
  expectUntouched();

  // Without a digest only the counts are compared.
  consent.editsDigest.reset();
  EXPECT_EQ(replace(), std::nullopt);
  EXPECT_EQ(readFile(path), "name,count\nALPHA,10\nbeta,2\nGAMMA,3\n");
}

TEST_F(ReplacerTest, AnEditThatChangesTheCountsIsStaleWithoutADigest) {
  consent.editsDigest.reset();
  overlay.apply(cell(1, 0, "BETA"), table);
  EXPECT_EQ(appErrorOf([&] { replace(); }).kind(), AppError::Kind::consentStale);
  expectUntouched();
}

TEST_F(ReplacerTest, AMissingOriginalIsTheFingerprintsErrorAndKeepsTheDraft) {
  fs::remove(path);
  const AppError error = appErrorOf([&] { replace(); });
  EXPECT_EQ(error.kind(), AppError::Kind::io);
  EXPECT_NE(error.kind(), AppError::Kind::originalChanged);
  EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
  EXPECT_EQ(temp.names(), (std::vector<std::string>{"Drafts"}));
}

TEST_F(ReplacerTest, AChangeInTheWindowsIsRefusedAndTheOriginalKept) {
  struct Case {
    const char* name;
    std::function<void(Hooked&)> arm;
    bool whileHashing;  // the hash beside the write may still be reading
  };
  const std::array<Case, 3> cases{{
      {"while the new file is written", [&](Hooked& h) { h.beforeFsync = [&] { touch(path); }; },
       true},
      // Without an exchange nothing moved aside is left to check after the
      // swap: only the check before it keeps the other program's change.
      {"while the new file is written, without an exchange",
       [&](Hooked& h) {
         h.noExchange = true;
         h.beforeFsync = [&] { touch(path); };
       },
       true},
      {"between the last check and the swap",
       [&](Hooked& h) { h.beforeRenameat2 = [&] { touch(path, 9); }; }, false},
  }};
  for (const Replacer::Hashing hashing :
       {Replacer::Hashing::beforeWriting, Replacer::Hashing::whileWriting}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(hashing == Replacer::Hashing::whileWriting ? "while writing" : "before writing");
      testing::writeFile(path, kContent);
      consent.fingerprintSeen = Fingerprint::of(path);
      Log::clear();
      Hooked hooked;
      c.arm(hooked);
      AppError error = AppError::unimplemented();
      {
        ScopedSystemCalls scope(hooked);
        error = appErrorOf([&] { replace(path, hashing); });
      }
      EXPECT_EQ(error.kind(), AppError::Kind::originalChanged);
      const bool mayBeTheHash = c.whileHashing && hashing == Replacer::Hashing::whileWriting;
      EXPECT_TRUE(logged("Replacer: data.csv changed while the replacement was written") ||
                  (mayBeTheHash && logged("Replacer: data.csv changed after consent")));
      expectUntouched();
      EXPECT_NE(Fingerprint::of(path), consent.fingerprintSeen);
    }
  }
}

// When the changed original cannot be exchanged back, it stays in the
// replacement folder rather than being removed with it.
TEST_F(ReplacerTest, AnOriginalThatCannotBePutBackIsKept) {
  Hooked hooked;
  hooked.beforeRenameat2 = [&] { touch(path); };
  hooked.failRenameat2From = 2;
  AppError error = AppError::unimplemented();
  {
    ScopedSystemCalls scope(hooked);
    error = appErrorOf([&] { replace(); });
  }
  EXPECT_EQ(error.kind(), AppError::Kind::io);
  EXPECT_EQ(error.cause(), "renameat2_EIO");
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    if (entry.path().filename().string().rfind(".tsr-replace-", 0) == 0) {
      kept = readFile(entry.path() / "data.csv") == kContent;
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
}

TEST_F(ReplacerTest, ANewFileAlreadyInTheFolderFailsTheExclusiveCreate) {
  Hooked hooked;
  AppError error = AppError::unimplemented();
  {
    // The hook cannot see the folder name, so it finds it by its pattern.
    hooked.afterMkdtemp = [&] {
      for (const auto& entry : fs::directory_iterator(temp.path())) {
        if (entry.path().filename().string().rfind(".tsr-replace-", 0) == 0) {
          testing::writeFile(entry.path() / "data.csv", "squatter");
        }
      }
    };
    ScopedSystemCalls scope(hooked);
    error = appErrorOf([&] { replace(); });
  }
  EXPECT_EQ(error.kind(), AppError::Kind::io);
  EXPECT_EQ(error.cause(), "open_EEXIST");
  expectUntouched();
}

TEST_F(ReplacerTest, EveryFailedStepLeavesTheOriginalAndTheDraft) {
  struct Case {
    const char* name;
    Call call;
    int errnoValue;
    const char* cause;
  };
  const std::array<Case, 5> cases{{
      {"no replacement folder", Call::mkdtemp, ENOSPC, nullptr},
      {"write", Call::write, ENOSPC, "write_ENOSPC"},
      {"sync of the new file", Call::fsync, EIO, "fcntl_EIO"},
      {"mode", Call::fchmod, EIO, "fchmod_EIO"},
      {"swap", Call::renameat2, EIO, nullptr},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppError error = AppError::unimplemented();
    {
      FaultInjector faults;
      faults.fail(c.call, c.errnoValue, 1, -1);
      if (c.call == Call::write) faults.fail(Call::copyFileRange, c.errnoValue, 1, -1);
      error = appErrorOf([&] { replace(); });
    }
    EXPECT_EQ(error.kind(), AppError::Kind::io);
    if (c.cause) {
      EXPECT_EQ(error.cause(), c.cause);
    }
    expectUntouched();
  }
}

TEST_F(ReplacerTest, AFailedSyncAfterTheSwapKeepsTheDraftsEdits) {
  AppError error = AppError::unimplemented();
  {
    FaultInjector faults;
    faults.fail(Call::fsync, EIO, 2);
    error = appErrorOf([&] { replace(); });
  }
  EXPECT_EQ(error.cause(), "fcntl_EIO");
  EXPECT_EQ(readFile(path), kEdited);
  EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
  expectNoReplacementFolder();
}

TEST_F(ReplacerTest, AFailedFolderFlushIsTheResultOfADoneReplace) {
  std::optional<std::string> result;
  {
    FaultInjector faults;
    faults.fail(Call::fsync, EIO, 3);
    result = replace();
  }
  EXPECT_EQ(result, "fcntl_EIO");
  EXPECT_EQ(readFile(path), kEdited);
  EXPECT_FALSE(fs::exists(draftRecord.folder));
}

TEST_F(ReplacerTest, ADraftThatCannotBeDroppedIsLoggedAndTheReplaceStands) {
  std::optional<std::string> result;
  {
    FaultInjector faults;
    faults.fail(Call::unlinkat, EIO, 1, -1);
    faults.fail(Call::unlink, EIO, 1, -1);
    faults.fail(Call::rmdir, EIO, 1, -1);
    result = replace();
  }
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(readFile(path), kEdited);
  EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
  const auto messages = logMessages();
  const std::string prefix = "Replacer: draft " + draftRecord.info.id.raw() + " not deleted after replace: ";
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// A crash between the swap and dropping the edits leaves the journal beside
// a file that already holds them: the next open must not replay them.
TEST_F(ReplacerTest, AfterACrashBeforeTheDropTheDraftNoLongerMatches) {
  const DraftID elsewhere = DraftID::make();
  EXPECT_EQ(Replacer::replace(path, table, overlay, consent, store, elsewhere), std::nullopt);
  const std::optional<Draft> found = draft(store, path);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::exists(found->journalURL()));
  EXPECT_NE(found->info.fingerprint, Fingerprint::of(path));
  EXPECT_EQ(found->info.fingerprint, consent.fingerprintSeen);
}

}  // namespace
}  // namespace tsr
