/*
 * Exercises a journal that keeps one edit per line, using real files in a temporary folder.
 * Appends are checked for creation, flush order and repair of an unfinished last line; reads are
 * checked for skipping such a line and for moving undecodable lines into a rejected file. Expected
 * bytes come from journalLine, so the tests pin what the file holds at each moment rather than the
 * encoding. Failures and races are staged by replacing system calls within a scope. The log and
 * the flush trace are shared state, so tests clear or start them just before the step they watch.
 */
#include "core/drafts/journal.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/platform/file_io.h"
#include "core/drafts/journal_line.h"
#include "core/foundation/log.h"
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
using testing::writeFile;

// The column is fixed at 0, so tests that use this helper tell lines apart by row and value alone.
std::string cellLine(int64_t row, const std::string& value) {
  return journalLine(Operation::setCell(row, 0, value));
}

// Compares the whole message, so byte counts and cause names in the expected text are checked too.
// Use loggedPrefix when the end of a message varies.
bool logged(const std::string& message) {
  auto messages = logMessages();
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool loggedPrefix(const std::string& prefix) {
  for (const auto& message : logMessages()) {
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test that does not scan the rest of the message.
    if (message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Looks at the folder itself, not at subfolders. Directory order is unspecified, so callers assert
// that exactly one file was found before they use index 0.
std::vector<fs::path> rejectedFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("rejected-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::clear();
    // The mask decides the mode of new files: with 022, a file requested as 0666 ends up as 0644,
    // which the first test expects. It belongs to the whole process, so TearDown puts the old one
    // back.
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }

  fs::path journalPath() const { return folder_ / "journal.jsonl"; }

  TemporaryFolder folder_;
  mode_t oldMask_ = 0;
};

// Creating the file adds a name to the folder, and that name needs its own flush after the file's.
// The second append finds the file in place, so its trace holds the journal barrier alone.
TEST_F(JournalTest, FirstAppendCreatesTheFileAndFlushesTheFolderOnce) {
  Journal journal(journalPath());
  FileIO::startTrace();
  journal.append(Operation::setCell(1, 2, "a"));
  std::vector<std::string> first = FileIO::stopTrace();
  EXPECT_EQ(readFile(journalPath()), journalLine(Operation::setCell(1, 2, "a")));
  struct stat st {};
  ASSERT_EQ(::stat(journalPath().c_str(), &st), 0);
  // The 0777 mask drops the file type bits that st_mode also carries, leaving just the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(first, (std::vector<std::string>{"barrier:journal", "barrier:folder"}));

  FileIO::startTrace();
  journal.append(Edit::deleteRows(IndexSet{}), HeaderLayout(2, true));
  EXPECT_EQ(FileIO::stopTrace(), std::vector<std::string>{"barrier:journal"});
  EXPECT_EQ(readFile(journalPath()), journalLine(Operation::setCell(1, 2, "a")) +
                                           journalLine(Edit::deleteRows(IndexSet{}),
                                                       HeaderLayout(2, true)));
}

// Replay could not read such a line back, so it is never written: not even
// the torn tail that every append cuts first is touched.
TEST_F(JournalTest, TextThatIsNotUTF8IsRefusedBeforeTheJournalIsTouched) {
  RestoredRun run{0, 0, 1, {}, {}, {}};
  run.cells[0] = {{1, "ok \xC3"}};
  // One bad text for each place an edit can carry it: a cell, a block, a column name and a
  // restored run. The bytes break UTF-8 in different ways: a byte that cannot occur, an encoded
  // surrogate, an overlong form and a lead byte without its continuation.
  const std::array<Edit, 4> edits{
      Edit::operation(Operation::setCell(0, 0, "\xFF")),
      Edit::setCells(0, 0, {{"fine", "\xED\xA0\x80"}}),
      Edit::renameColumn(1, "\xC0\xAF"),
      Edit::restoreRows({run}),
  };
  const std::string kept = cellLine(0, "kept") + "{\"op\":\"setC";
  for (const Edit& edit : edits) {
    // First half of each round: with no journal present, a refused append must neither create one
    // nor flush anything. The second half repeats the refusal on a file with a torn tail, which
    // must keep its bytes.
    fs::remove(journalPath());
    FileIO::startTrace();
    EXPECT_EQ(appErrorOf([&] { Journal(journalPath()).append(edit); }),
              AppError::outOfRange(AppError::Refusal::notText))
        << edit.name();
    EXPECT_TRUE(FileIO::stopTrace().empty()) << edit.name();
    EXPECT_FALSE(fs::exists(journalPath())) << edit.name();

    writeFile(journalPath(), kept);
    EXPECT_THROW(Journal(journalPath()).append(edit, HeaderLayout(1, true)), AppError);
    EXPECT_EQ(readFile(journalPath()), kept) << edit.name();
  }
  // Valid two-byte text passes. The file still ends in the torn tail from the last round, so this
  // append cuts it, and the read finds the kept line plus the new one: 2 edits.
  Journal(journalPath()).append(Operation::setCell(1, 0, "\xC3\xBC"));
  EXPECT_EQ(Journal::readJournal(journalPath()).edits.size(), 2u);
}

// Tails of every short length, and long ones found across several blocks.
TEST_F(JournalTest, TornTailIsSkippedByReadsAndCutByTheNextAppend) {
  const std::string good = cellLine(0, "one") + cellLine(1, "two");
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  // These lengths sit just below, on and just above multiples of 4096, where a backward search in
  // blocks is most likely to be off by one; 12000 spans several such blocks.
  for (size_t n : {4095, 4096, 4097, 8192, 8193, 12000}) lengths.push_back(n);
  for (bool withLines : {true, false}) {
    for (size_t length : lengths) {
      SCOPED_TRACE(std::to_string(length) + (withLines ? " after lines" : " alone"));
      const std::string before = withLines ? good : "";
      // The filler has no newline, so the whole run counts as one unfinished line. Odd lengths use
      // a character that cannot start a JSON object, even ones a character that can; both must be
      // treated alike.
      const std::string torn = before + std::string(length, length % 2 ? 'x' : '{');
      writeFile(journalPath(), torn);
      Log::clear();
      JournalRead read = Journal::readJournal(journalPath());
      EXPECT_EQ(read.edits.size(), withLines ? 2u : 0u);
      // A torn tail is not counted as set aside, since setAside counts complete lines that were
      // moved.
      EXPECT_EQ(read.setAside, 0);
      EXPECT_TRUE(logged("journal: skipped a torn last line of " + std::to_string(length) +
                         " bytes"));
      // Reading leaves the tail on disk; the append below is what cuts it.
      EXPECT_EQ(readFile(journalPath()), torn);

      Journal(journalPath()).append(Operation::setCell(9, 9, "new"));
      EXPECT_EQ(readFile(journalPath()), before + journalLine(Operation::setCell(9, 9, "new")));
      EXPECT_TRUE(logged("journal: cut a torn last line of " + std::to_string(length) +
                         " bytes before appending"));
    }
  }
}

TEST_F(JournalTest, ABadLineSetsItAndEverythingAfterItAsideByteForByte) {
  const std::string kept = cellLine(0, "a") + cellLine(1, "b");
  // Three ways for a complete line to fail: text that is not JSON, an empty line, and well-formed
  // JSON with an unknown operation.
  const std::array<std::string, 3> bad = {"not json\n", "\n", "{\"op\":\"bogus\"}\n"};
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    // Removes the copy made by the previous round, so that the check for exactly one rejected file
    // holds in each round.
    for (const auto& old : rejectedFiles(folder_.path())) fs::remove(old);
    // A decodable line and a torn tail follow the bad line. Both must move with it: edits after a
    // gap would be replayed against the wrong state.
    const std::string rest = line + cellLine(3, "d") + "{\"op\":\"setC";
    writeFile(journalPath(), kept + rest);
    Log::clear();
    FileIO::startTrace();
    JournalRead read = Journal::readJournal(journalPath());
    std::vector<std::string> trace = FileIO::stopTrace();
    ASSERT_EQ(read.edits.size(), 2u);
    EXPECT_EQ(read.edits[1], Edit::operation(Operation::setCell(1, 0, "b")));
    // The bad line and the good one behind it make 2. The torn tail has no line end and is not
    // counted, though its bytes are moved as well.
    EXPECT_EQ(read.setAside, 2);
    EXPECT_TRUE(loggedPrefix("journal: line 3 does not decode: "));
    EXPECT_TRUE(logged("journal: moved 2 lines that do not decode to a rejected file"));
    EXPECT_EQ(readFile(journalPath()), kept);
    auto rejected = rejectedFiles(folder_.path());
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(readFile(rejected[0]), rest);
    const std::string name = rejected[0].filename().string();
    // The name contains a time that differs from run to run, so just its length is compared with a
    // sample.
    EXPECT_EQ(name.size(), std::string("rejected-20250301T093015Z.jsonl").size());
    // The copy and its name are durable before the journal is cut.
    EXPECT_EQ(trace, (std::vector<std::string>{"barrier:rejected", "barrier:folder",
                                               "barrier:journal"}));
    // A second read finds the two kept lines and nothing further to move.
    EXPECT_EQ(Journal::readJournal(journalPath()).edits.size(), 2u);
  }
}

TEST_F(JournalTest, MissingJournalReadsEmptyAndIsNotCreated) {
  JournalRead read = Journal::readJournal(journalPath());
  EXPECT_TRUE(read.edits.empty());
  EXPECT_EQ(read.setAside, 0);
  EXPECT_FALSE(fs::exists(journalPath()));
}

// Layouts run parallel to edits, one entry per line, so an edit written without a layout still
// takes a slot holding nullopt. Without that slot, layouts[1] would no longer belong to edits[1].
TEST_F(JournalTest, HeaderRowLinesCarryTheirLayoutAtTheSamePosition) {
  Journal journal(journalPath());
  journal.append(Edit::insertRows(1, 2));
  journal.append(Edit::renameColumn(0, "x"), HeaderLayout(1, false));
  journal.append(Edit::renameColumn(1, "y"), std::nullopt);
  JournalRead read = Journal::readJournal(journalPath());
  ASSERT_EQ(read.layouts.size(), 3u);
  EXPECT_EQ(read.layouts[0], std::nullopt);
  EXPECT_EQ(read.layouts[1], HeaderLayout(1, false));
  EXPECT_EQ(read.layouts[2], std::nullopt);
  EXPECT_EQ(read.edits[1], Edit::renameColumn(0, "x"));
}

TEST_F(JournalTest, OperationsFlattenBlocksAndSkipStructuralEdits) {
  Journal journal(journalPath());
  // A 2 by 2 block at row 5, column 1 flattens row by row: (5,1), (5,2), (6,1), (6,2). The
  // deletion that follows adds nothing to the list.
  journal.append(Edit::setCells(5, 1, {{"a", "b"}, {"c", "d"}}));
  journal.append(Edit::deleteRows(IndexSet{}));
  EXPECT_EQ(journal.operations(),
            (std::vector<Operation>{Operation::setCell(5, 1, "a"), Operation::setCell(5, 2, "b"),
                                    Operation::setCell(6, 1, "c"),
                                    Operation::setCell(6, 2, "d")}));
}

// Every failing step of an append: the error names the step, the descriptor
// is closed, and the journal reads back as before or with a torn tail only.
TEST_F(JournalTest, AppendFailuresLeaveAJournalThatReadsBack) {
  struct Case {
    Call call;
    int nth;
    std::string cause;
  };
  const std::array<Case, 7> cases = {{
      {Call::open, 1, "open_EACCES"},
      {Call::flock, 1, "flock_EACCES"},
      {Call::fstat, 1, "fstat_EACCES"},
      {Call::pread, 1, "pread_EACCES"},
      {Call::ftruncate, 1, "ftruncate_EACCES"},
      {Call::write, 1, "write_EACCES"},
      {Call::fdatasync, 1, "fcntl_EACCES"},
  }};
  // The torn tail is needed so that the append has something to cut; otherwise the ftruncate case
  // would have no call to fail.
  const std::string before = cellLine(0, "kept") + "{\"tor";
  for (const Case& c : cases) {
    SCOPED_TRACE(callName(c.call));
    writeFile(journalPath(), before);
    AppError error = AppError::unimplemented();
    int opens = 0;
    int closes = 0;
    {
      FaultInjector faults;
      faults.fail(c.call, EACCES, c.nth);
      error = appErrorOf([&] { Journal(journalPath()).append(Operation::setCell(1, 0, "new")); });
      // The counts live in the injector, so they are copied out before its scope ends.
      opens = faults.count(Call::open);
      closes = faults.count(Call::close);
    }
    EXPECT_EQ(error.cause(), c.cause);
    // A failed open is counted but yields no descriptor, so it is subtracted before opens are
    // matched with closes.
    EXPECT_EQ(opens - (c.call == Call::open ? 1 : 0), closes);
    std::string after = readFile(journalPath());
    // What remains depends on how far the append got. A failed sync comes after the write, so the
    // new line is present although an error was reported. A failed write comes after the cut, so
    // just the torn tail is gone. Earlier failures change nothing.
    if (c.call == Call::fdatasync) {
      EXPECT_EQ(after, cellLine(0, "kept") + cellLine(1, "new"));
    } else if (c.call == Call::write) {
      EXPECT_EQ(after, cellLine(0, "kept"));
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_GE(Journal::readJournal(journalPath()).edits.size(), 1u);
  }
}

TEST_F(JournalTest, InterruptedLockIsRetriedAndAShortWriteContinues) {
  FaultInjector faults;
  // The first three lock attempts are interrupted and the fourth succeeds, hence the count of 4
  // below. The write limit forces the line out in small pieces, which must join up without loss or
  // repetition.
  faults.fail(Call::flock, EINTR, 1, 3).limitWrites(3);
  Journal(journalPath()).append(Operation::setCell(1, 0, "a long enough value"));
  EXPECT_EQ(readFile(journalPath()), cellLine(1, "a long enough value"));
  EXPECT_EQ(faults.count(Call::flock), 4);
}

TEST_F(JournalTest, FailedFolderFlushAfterCreationIsOnlyLogged) {
  {
    FaultInjector faults;
    // The journal's own sync is the first barrier, the folder's the second.
    faults.fail(Call::fdatasync, EIO, 2);
    // An exception here would fail the test: the line itself is already durable, so a failed
    // folder flush is logged and not thrown, unlike a failed sync of the journal.
    Journal(journalPath()).append(Operation::setCell(1, 0, "a"));
  }
  EXPECT_EQ(readFile(journalPath()), cellLine(1, "a"));
  EXPECT_TRUE(logged("journal: the folder flush after its creation failed: fcntl_EIO"));
}

// A remover that strikes between an appender's open and its lock, as a
// dropEdits or delete in another process can.
class UnlinkBeforeLock : public SystemCalls {
 public:
  explicit UnlinkBeforeLock(std::function<void()> strike) : strike_(std::move(strike)) {}
  int flock(int fd, int operation) override {
    if (strike_) {
      // The action is moved out and the member cleared before it runs, so it strikes once and
      // later locks go straight through. The explicit nullptr matters because a moved-from
      // std::function has an unspecified state.
      auto strike = std::move(strike_);
      strike_ = nullptr;
      strike();
    }
    return SystemCalls::flock(fd, operation);
  }

 private:
  std::function<void()> strike_;
};

TEST_F(JournalTest, AppendNeverLandsInAJournalUnlinkedBeforeItsLock) {
  writeFile(journalPath(), cellLine(0, "old"));
  {
    // The appender holds a descriptor to a file that no longer has a name. A line written there
    // would vanish on close, so the append has to open the path again; the result holds the new
    // line without the old one.
    UnlinkBeforeLock calls([&] { fs::remove(journalPath()); });
    ScopedSystemCalls scope(calls);
    Journal(journalPath()).append(Operation::setCell(1, 0, "new"));
  }
  EXPECT_EQ(readFile(journalPath()), cellLine(1, "new"));

  // The whole draft folder gone: the append fails instead of vanishing.
  fs::path draftFolder = folder_ / "draft";
  fs::create_directory(draftFolder);
  writeFile(draftFolder / "journal.jsonl", cellLine(0, "old"));
  // Opening again cannot help here: the parent folder is missing, so creating the file fails with
  // ENOENT and the caller learns that nothing was saved.
  UnlinkBeforeLock calls([&] { fs::remove_all(draftFolder); });
  ScopedSystemCalls scope(calls);
  AppError error =
      appErrorOf([&] { Journal(draftFolder / "journal.jsonl").append(Operation::setCell(1, 0, "x")); });
  EXPECT_EQ(error.cause(), "open_ENOENT");
}

// The set-aside reads through its locked descriptor: a line appended after
// the first pass is moved with the rest, not lost to the cut.
TEST_F(JournalTest, SetAsideKeepsALineAppendedAfterTheFirstPass) {
  const std::string kept = cellLine(0, "a");
  writeFile(journalPath(), kept + "bad\n");
  // Here the strike appends instead of removing. It runs at the first lock, after the unlocked
  // pass has found the bad line, and makes its own direct system calls.
  UnlinkBeforeLock calls([&] {
    int fd = ::open(journalPath().c_str(), O_WRONLY | O_APPEND);
    std::string line = cellLine(7, "late");
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  });
  JournalRead read;
  {
    ScopedSystemCalls scope(calls);
    read = Journal::readJournal(journalPath());
  }
  EXPECT_EQ(read.edits.size(), 1u);
  // The late line is counted too, so the number comes from the locked pass and not from the first
  // one, which could see one bad line.
  EXPECT_EQ(read.setAside, 2);
  auto rejected = rejectedFiles(folder_.path());
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(readFile(rejected[0]), "bad\n" + cellLine(7, "late"));
  EXPECT_EQ(readFile(journalPath()), kept);
}

TEST_F(JournalTest, SetAsideFailuresLeaveTheJournalUnchanged) {
  struct Case {
    Call call;
    int nth;
    std::string cause;
  };
  // Opens: first pass, locked pass, then the rejected file; syncs: the
  // rejected file's, then its folder's.
  const std::array<Case, 7> cases = {{
      {Call::open, 1, "cocoa_EIO"},
      {Call::open, 2, "open_EIO"},
      {Call::flock, 1, "flock_EIO"},
      {Call::open, 3, "open_EIO"},
      {Call::write, 1, "write_EIO"},
      {Call::fdatasync, 1, "fcntl_EIO"},
      {Call::fdatasync, 2, "fcntl_EIO"},
  }};
  // The bad line sits in the middle, so each case has both a part to keep and a part to move.
  const std::string content = cellLine(0, "a") + "bad\n" + cellLine(2, "c");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(callName(c.call)) + " " + std::to_string(c.nth));
    writeFile(journalPath(), content);
    AppError error = AppError::unimplemented();
    {
      FaultInjector faults;
      faults.fail(c.call, EIO, c.nth);
      error = appErrorOf([&] { Journal::readJournal(journalPath()); });
    }
    EXPECT_EQ(error.cause(), c.cause);
    // The cut is the last step, so a failure in any step listed above leaves the journal whole.
    EXPECT_EQ(readFile(journalPath()), content);
    // Clears whatever copy a case left behind; the check after the loop expects exactly one.
    for (const auto& old : rejectedFiles(folder_.path())) fs::remove(old);
  }
  // A failed cut after the copy: the copy is there, the journal unchanged.
  writeFile(journalPath(), content);
  {
    FaultInjector faults;
    faults.fail(Call::ftruncate, EIO);
    EXPECT_EQ(appErrorOf([&] { Journal::readJournal(journalPath()); }).cause(), "ftruncate_EIO");
  }
  EXPECT_EQ(readFile(journalPath()), content);
  ASSERT_EQ(rejectedFiles(folder_.path()).size(), 1u);
  EXPECT_EQ(readFile(rejectedFiles(folder_.path())[0]), "bad\n" + cellLine(2, "c"));
}

TEST_F(JournalTest, AJournalThatIsALinkIsNeverFollowed) {
  fs::path outside = folder_ / "outside.txt";
  // The text has no line end. If the link were followed, an append would treat it as a torn tail
  // and cut it, and the last check would notice.
  writeFile(outside, "precious");
  fs::create_symlink(outside, journalPath());
  EXPECT_EQ(appErrorOf([&] { Journal(journalPath()).append(Operation::setCell(0, 0, "x")); }).cause(),
            "open_ELOOP");
  // Just the error kind is pinned for the read, whereas the append must report ELOOP, the error of
  // an open that refuses a link.
  EXPECT_EQ(appErrorOf([&] { Journal::readJournal(journalPath()); }).kind(), AppError::Kind::io);
  EXPECT_EQ(readFile(outside), "precious");
}

}  // namespace
}  // namespace tsr
