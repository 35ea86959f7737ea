#include "core/drafts/replacer.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/journal.h"
#include "core/drafts/overlay.h"
#include "core/platform/file_io.h"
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

// What another program and a failing disk do to a replace, told apart by who
// makes the call: the hash opens the original non-blocking and reads it with
// pread; the writer fills the new file with write and copy_file_range.
class Troubles : public SystemCalls {
 public:
  explicit Troubles(fs::path original) : original_(std::move(original)) {}

  int hashOpenErrno = 0;         // the hash cannot open the original
  int hashReadErrno = 0;         // the hash cannot read it
  int writeErrno = 0;            // the new file cannot be written
  std::function<void()> onFirstWrite;  // runs before the writer's first byte
  bool hashWaitsForTheWrite = false;   // the hash's first read waits for it

  int open(const char* path, int flags, mode_t mode) override {
    const bool hash = (flags & O_NONBLOCK) != 0 && fs::path(path) == original_;
    if (hash && hashOpenErrno != 0) {
      errno = hashOpenErrno;
      return -1;
    }
    const int fd = SystemCalls::open(path, flags, mode);
    if (hash && fd >= 0) {
      std::lock_guard<std::mutex> guard(lock_);
      hashFd_ = fd;
    }
    return fd;
  }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    bool hash = false;
    {
      std::unique_lock<std::mutex> guard(lock_);
      hash = fd == hashFd_;
      if (hash && hashWaitsForTheWrite) {
        written_.wait_for(guard, std::chrono::seconds(10), [&] { return wrote_; });
      }
    }
    if (hash && hashReadErrno != 0) {
      errno = hashReadErrno;
      return -1;
    }
    return SystemCalls::pread(fd, buffer, count, offset);
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    if (int error = beforeWriting()) {
      errno = error;
      return -1;
    }
    return SystemCalls::write(fd, buffer, count);
  }
  ssize_t copyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                        unsigned int flags) override {
    if (int error = beforeWriting()) {
      errno = error;
      return -1;
    }
    return SystemCalls::copyFileRange(in, inOffset, out, outOffset, count, flags);
  }

 private:
  int beforeWriting() {
    std::function<void()> first;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!wrote_) first = std::exchange(onFirstWrite, nullptr);
    }
    if (first) first();
    {
      std::lock_guard<std::mutex> guard(lock_);
      wrote_ = true;
    }
    written_.notify_all();
    return writeErrno;
  }

  fs::path original_;
  std::mutex lock_;
  std::condition_variable written_;
  bool wrote_ = false;
  int hashFd_ = -1;
};

// Other bytes of the same size, the date put back: only the digest tells.
void changeKeepingTheStamp(const fs::path& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string other = kContent;
  other[12] = 'A';
  testing::writeFile(path, other);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Other bytes of the same size written in place, as an editor saves.
void changeInPlace(const fs::path& path) {
  std::string other = kContent;
  other[12] = 'B';
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  ::close(fd);
}

// Each case meets several troubles at once: the replace answers the one that
// comes first in the steps' order, with the hash beside the write as with
// the hash before it, and leaves the original, the draft and the folder as
// they were.
TEST_F(ReplacerTest, TheFirstTroubleInStepOrderWinsWhateverTheHashing) {
  enum Trouble : unsigned {
    changed = 1,            // same size and date, other bytes
    touched = 2,            // a later date
    stale = 4,              // an edit after the review
    unencodable = 8,        // the writer refuses the edits
    writeFails = 16,        // ENOSPC writing the new file
    hashCannotOpen = 32,    // EACCES opening the original to hash it
    hashCannotRead = 64,    // EIO reading it
    missing = 128,          // the original is gone
    changedMidWrite = 256,  // same size, in place, at the writer's first byte
  };
  struct Case {
    unsigned troubles;
    AppError::Kind kind;
    const char* cause;  // nullptr: not checked
  };
  const std::array<Case, 14> cases{{
      {changed | stale, AppError::Kind::originalChanged, nullptr},
      {changed | unencodable, AppError::Kind::originalChanged, nullptr},
      {changed | writeFails, AppError::Kind::originalChanged, nullptr},
      {touched | stale | writeFails, AppError::Kind::originalChanged, nullptr},
      {stale | writeFails, AppError::Kind::consentStale, nullptr},
      {stale | unencodable, AppError::Kind::consentStale, nullptr},
      {unencodable | writeFails, AppError::Kind::notEncodable, nullptr},
      {writeFails, AppError::Kind::io, "write_ENOSPC"},
      {hashCannotOpen | touched, AppError::Kind::io, "cocoa_EACCES"},
      {hashCannotOpen | stale | writeFails, AppError::Kind::io, "cocoa_EACCES"},
      {hashCannotRead | writeFails, AppError::Kind::io, "cocoa_EIO"},
      {hashCannotRead | stale | unencodable, AppError::Kind::io, "cocoa_EIO"},
      {missing | stale, AppError::Kind::io, nullptr},
      {changedMidWrite, AppError::Kind::originalChanged, nullptr},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.troubles);
    std::optional<AppError> before;
    for (const Replacer::Hashing hashing :
         {Replacer::Hashing::beforeWriting, Replacer::Hashing::whileWriting}) {
      SCOPED_TRACE(hashing == Replacer::Hashing::whileWriting ? "while writing" : "before writing");
      testing::writeFile(path, kContent);
      open();
      overlay = Overlay();
      overlay.apply(cell(0, 1, "10"), table);
      overlay.apply(cell(2, 0, "GAMMA"), table);
      if (c.troubles & unencodable) overlay.apply(cell(1, 0, "\xE6\xBC\xA2"), table);
      consent = ReplaceConsent{Fingerprint::of(path), summary(overlay),
                               std::optional(Dialect::Encoding::windows1252), editsDigest(overlay)};
      if (c.troubles & stale) overlay.apply(cell(0, 0, "ALPHA"), table);
      if (c.troubles & changed) changeKeepingTheStamp(path);
      if (c.troubles & touched) touch(path);
      if (c.troubles & missing) fs::remove(path);
      const std::string now = testing::readFileOrAbsent(path);

      Troubles troubles(path);
      if (c.troubles & hashCannotOpen) troubles.hashOpenErrno = EACCES;
      if (c.troubles & hashCannotRead) troubles.hashReadErrno = EIO;
      if (c.troubles & writeFails) troubles.writeErrno = ENOSPC;
      if (c.troubles & changedMidWrite) troubles.onFirstWrite = [&] { changeInPlace(path); };
      AppError error = AppError::unimplemented();
      {
        ScopedSystemCalls scope(troubles);
        error = appErrorOf([&] { replace(path, hashing); });
      }
      EXPECT_EQ(error.kind(), c.kind) << error.description();
      if (c.cause) {
        EXPECT_EQ(error.cause(), c.cause);
      }
      if (before) {
        EXPECT_EQ(*before, error);
      }
      before = error;
      if (c.troubles & changedMidWrite) {
        EXPECT_NE(readFile(path), kContent);
      } else {
        EXPECT_EQ(testing::readFileOrAbsent(path), now);
      }
      EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
      if (c.troubles & missing) {
        EXPECT_EQ(temp.names(), std::vector<std::string>{"Drafts"});
      } else {
        expectNoReplacementFolder();
      }
    }
  }
}

// With the hash beside the write, another program's change can land while
// the hash still reads: the hash reads again and its digest refuses the
// replace before anything is swapped.
TEST_F(ReplacerTest, AChangeWhileTheHashReadsIsRefusedByItsDigest) {
  Troubles troubles(path);
  troubles.hashWaitsForTheWrite = true;
  troubles.onFirstWrite = [&] { changeInPlace(path); };
  AppError error = AppError::unimplemented();
  {
    ScopedSystemCalls scope(troubles);
    error = appErrorOf([&] { replace(path, Replacer::Hashing::whileWriting); });
  }
  EXPECT_EQ(error.kind(), AppError::Kind::originalChanged);
  EXPECT_TRUE(logged("Replacer: data.csv changed after consent"));
  EXPECT_NE(readFile(path), kContent);
  EXPECT_NE(readFile(path), kEdited);
  EXPECT_TRUE(fs::exists(draftRecord.journalURL()));
  expectNoReplacementFolder();
}

// A replace beside a replacement folder that a killed replace left removes
// it; one that is still locked by its maker is left alone.
TEST_F(ReplacerTest, AnAbandonedReplacementFolderBesideTheOriginalIsRemoved) {
  const fs::path abandoned = temp / ".tsr-replace-Abandn";
  fs::create_directory(abandoned);
  testing::writeFile(abandoned / "data.csv", "half a file");
  std::optional<FileIO::ReplacementFolder> live;
  live.emplace(FileIO::replacementFolder(path));
  const fs::path livePath = live->path();
  EXPECT_EQ(replace(), std::nullopt);
  EXPECT_EQ(readFile(path), kEdited);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::is_directory(livePath));
  live.reset();
  expectNoReplacementFolder();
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
