/*
 * Exercises saving a table with its edits to a new or existing path on a real temporary folder. A
 * save claims the target by creating it if absent, writes the content inside a replacement folder
 * beside it, syncs, then renames or swaps it into place. The tests check bytes, modes and leftover
 * names, and inject a failing system call at chosen steps to see that a failed save leaves the
 * folder as it should be.
 */
#include "core/drafts/save_as.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/drafts/csv_writer.h"
#include "core/foundation/app_error.h"
#include "core/foundation/task.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"
#include "tests/support/writer_fixtures.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using Encoding = Dialect::Encoding;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::readFile;
using testing::writeFile;
using testing::overlayOf;
using testing::tableOfBytes;
using testing::appErrorOf;

const std::string kText = "a,b\n1,2\n3,4\n";

mode_t modeOf(const fs::path& path) {
  // The value-initialised struct gives mode 0 if stat fails, after the failure is recorded. The
  // mask below drops the file type bits and keeps the permission and special bits.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

mode_t currentUmask() {
  // The mask can only be read by setting it, so it is zero for a moment for the whole process. A
  // file created by another thread in between would get unmasked permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(SaveAs, ClaimCreatesOnlyWhatIsAbsent) {
  TemporaryFolder folder;
  // True means this call created the file, which stays behind empty as the placeholder; false
  // means something was there and was left alone.
  EXPECT_TRUE(FileIO::createIfAbsent(folder / "new.csv"));
  EXPECT_EQ(readFile(folder / "new.csv"), "");
  writeFile(folder / "old.csv", "kept");
  EXPECT_FALSE(FileIO::createIfAbsent(folder / "old.csv"));
  EXPECT_EQ(readFile(folder / "old.csv"), "kept");
  // A missing parent folder is an error, not a false result. The cause joins the call and the
  // errno name, while the message carries the system's text.
  const AppError error = appErrorOf([&] { FileIO::createIfAbsent(folder / "missing" / "x.csv"); });
  EXPECT_EQ(error.cause(), "open_ENOENT");
  EXPECT_EQ(error.message(), "open the save as target: " + std::string(strerror(ENOENT)));
}

TEST(SaveAs, BrandNewFileIsCreatedExclusivelyWithItsMode) {
  TemporaryFolder folder;
  const CSVTable table = tableOfBytes(kText);
  const CSVWriter::Output output = CSVWriter::output(table, Overlay(), std::nullopt, std::nullopt);
  FileIO::writeNewFile(output, folder / "new.csv", 0600);
  EXPECT_EQ(readFile(folder / "new.csv"), kText);
  EXPECT_EQ(modeOf(folder / "new.csv"), 0600 & ~currentUmask());
  writeFile(folder / "old.csv", "kept");
  // Unlike the claim, this call treats an existing file as an error, and it must not truncate it
  // first.
  const AppError error = appErrorOf([&] { FileIO::writeNewFile(output, folder / "old.csv", 0600); });
  EXPECT_EQ(error.cause(), "open_EEXIST");
  EXPECT_EQ(error.message(), "open the new file: " + std::string(strerror(EEXIST)));
  EXPECT_EQ(readFile(folder / "old.csv"), "kept");
}

TEST(SaveAs, NewTargetHoldsExactlyTheSavedFile) {
  TemporaryFolder folder;
  const CSVTable table = tableOfBytes(kText);
  const Overlay overlay = overlayOf(table, {Edit::setCells(0, 1, {{"x"}})});
  // Byte 9 is a tab, which replaces the comma in every record. Row 0 is the first record after the
  // header, so its second cell turns "1,2" into "1", tab, "x".
  EXPECT_EQ(FileIO::saveAs(table, overlay, folder / "out.tsv", std::nullopt, uint8_t{9}), std::nullopt);
  EXPECT_EQ(readFile(folder / "out.tsv"), "a\tb\n1\tx\n3\t4\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.tsv"});
  // The requested mode passes through the umask: 0644 stays 0644 under 022 but becomes 0600 under
  // 077.
  EXPECT_EQ(modeOf(folder / "out.tsv"), 0644 & ~currentUmask());
}

TEST(SaveAs, ExistingTargetIsSwapped) {
  TemporaryFolder folder;
  writeFile(folder / "out.csv", "old content");
  ::chmod((folder / "out.csv").c_str(), 0600);
  const CSVTable table = tableOfBytes(kText);
  (void)FileIO::saveAs(table, Overlay(), folder / "out.csv", Encoding::utf16LE, std::nullopt);
  // UTF-16LE output starts with its byte order mark, FF FE, even though the source text had none.
  EXPECT_EQ(readFile(folder / "out.csv"), "\xFF\xFE" + testing::utf16(kText, false));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
}

TEST(SaveAs, RefusedTablesCreateNothing) {
  TemporaryFolder folder;
  const CSVTable table = tableOfBytes(kText);
  // These characters have no windows-1252 form, so the refusal names the cell at row 0, column 0.
  const Overlay foreign = overlayOf(table, {Edit::setCells(0, 0, {{"日本"}})});
  EXPECT_EQ(appErrorOf([&] {
              (void)FileIO::saveAs(table, foreign, folder / "out.csv", Encoding::windows1252, std::nullopt);
            }),
            AppError::notEncodable(0, 0));
  EXPECT_EQ(appErrorOf([&] {
              (void)FileIO::saveAs(table.prefix(1), Overlay(), folder / "out.csv", std::nullopt, std::nullopt);
            }),
            AppError::notIndexed());
  EXPECT_EQ(appErrorOf([&] {
              (void)FileIO::saveAs(table, Overlay(), folder / "out.csv", std::nullopt, uint8_t{'"'});
            }),
            AppError::outOfRange(AppError::Refusal::delimiter));
  // All three refusals used the same folder, so one check shows that none left a placeholder or a
  // replacement folder.
  EXPECT_TRUE(folder.names().empty());
}

struct Failure {
  const char* name;
  Call call;
  // Counts calls of that kind from one. For a new target, open 1 is the claim, 2 the folder
  // search, 3 the lock and 4 the new file; close 3 is the new file's, after those of the claim and
  // the search. A change to the order of calls in the save moves these numbers.
  int nth;
  int errnoValue;
};

// The calls of the flow in order: open (claim), close, open and close (the
// folder, searched for abandoned replacement folders), mkdtemp, open (the
// replacement folder, to lock it), open (the new file), write, fsync, close,
// rename or the swap.
constexpr std::array<Failure, 8> kFailures = {{
    {"replacement folder", Call::mkdtemp, 1, EACCES},
    {"lock the replacement folder", Call::open, 3, EMFILE},
    {"open the new file", Call::open, 4, EACCES},
    {"write", Call::write, 1, ENOSPC},
    {"write later", Call::write, 2, EIO},
    {"sync", Call::fsync, 1, EIO},
    {"close", Call::close, 3, EIO},
    {"rename", Call::rename, 1, EXDEV},
}};

TEST(SaveAs, FailuresLeaveNoPlaceholderAndNoFolder) {
  // A re-encoded save, written in several steps, and a plain one.
  std::string big = "a,b\n";
  while (big.size() < 3'000'000) big += "12345,ü text\n";
  // An empty encoding keeps the table's own.
  for (std::optional<Encoding> encoding : {std::optional<Encoding>(), std::optional<Encoding>(Encoding::utf16BE)}) {
    for (const Failure& f : kFailures) {
      SCOPED_TRACE(f.name);
      TemporaryFolder folder;
      const CSVTable table = tableOfBytes(big);
      const Overlay overlay = overlayOf(table, {Edit::setCells(0, 0, {{"x"}})});
      FaultInjector faults;
      // Writes are cut to 1 MiB, so a text just over 3,000,000 bytes takes at least three and the
      // "write later" case has a second write to fail.
      faults.limitWrites(1 << 20);
      faults.fail(f.call, f.errnoValue, f.nth);
      const AppError error = appErrorOf([&] {
        (void)FileIO::saveAs(table, overlay, folder / "out.csv", encoding, std::nullopt);
      });
      EXPECT_EQ(error.kind(), AppError::Kind::io);
      // The claim had already created an empty out.csv by the time these calls fail, so the save
      // must take back that placeholder as well as its replacement folder.
      EXPECT_TRUE(folder.names().empty()) << folder.names().size();
    }
  }
}

TEST(SaveAs, FailuresLeaveAnExistingTargetAsItWas) {
  // The claim finds the target and closes nothing.
  const std::array<Failure, 8> failures = {{
      {"replacement folder", Call::mkdtemp, 1, EACCES},
      {"lock the replacement folder", Call::open, 3, EMFILE},
      {"open the new file", Call::open, 4, EACCES},
      {"write", Call::write, 1, ENOSPC},
      {"sync", Call::fsync, 1, EIO},
      {"close", Call::close, 2, EIO},
      {"swap", Call::renameat2, 1, EIO},
      {"swap's mode", Call::fchmod, 1, EPERM},
  }};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    TemporaryFolder folder;
    writeFile(folder / "out.csv", "the user's file");
    const CSVTable table = tableOfBytes(kText);
    FaultInjector faults;
    faults.fail(f.call, f.errnoValue, f.nth);
    EXPECT_EQ(appErrorOf([&] {
                (void)FileIO::saveAs(table, Overlay(), folder / "out.csv", Encoding::utf8, std::nullopt);
              }).kind(),
              AppError::Kind::io);
    // In the swap case the new file is already complete and closed, yet the old content must still
    // stand at the path.
    EXPECT_EQ(readFile(folder / "out.csv"), "the user's file");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
  }
}

// A save as that was killed leaves its replacement folder; the next one
// beside the same target removes it.
TEST(SaveAs, RemovesAReplacementFolderAKilledSaveLeft) {
  TemporaryFolder folder;
  const fs::path abandoned = folder / ".tsr-replace-Killed";
  fs::create_directory(abandoned);
  // The file inside means the folder can't be removed by a plain rmdir; its contents have to go
  // first. Nothing here holds a lock on it, unlike a running save, which locks its own.
  writeFile(abandoned / "out.csv", "half");
  const CSVTable table = tableOfBytes(kText);
  EXPECT_EQ(FileIO::saveAs(table, Overlay(), folder / "out.csv", std::nullopt, std::nullopt),
            std::nullopt);
  EXPECT_EQ(readFile(folder / "out.csv"), kText);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
}

TEST(SaveAs, FailedSyncOfTheSavedFileFailsButKeepsIt) {
  TemporaryFolder folder;
  const CSVTable table = tableOfBytes(kText);
  FaultInjector faults;
  // The first sync is the new file's, before it is moved into place. The second comes once the
  // target holds the new content, so the error is reported but the file is not taken back.
  faults.fail(Call::fsync, EIO, 2);
  EXPECT_EQ(appErrorOf([&] {
              (void)FileIO::saveAs(table, Overlay(), folder / "out.csv", std::nullopt, std::nullopt);
            }).cause(),
            "fcntl_EIO");
  EXPECT_EQ(readFile(folder / "out.csv"), kText);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
}

TEST(SaveAs, MappedFilesAreCopiedFromTheirFile) {
  TemporaryFolder folder;
  std::string text = "id,v\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",value\n";
  writeFile(folder / "in.csv", text);
  const auto file = CSVFile::open(folder / "in.csv");
  const CSVTable table = blockOn(file->index());
  // "value" becomes "x", so this record is four bytes shorter and everything after it moves up by
  // four bytes in the output.
  const Overlay overlay = overlayOf(table, {Edit::setCells(5, 1, {{"x"}})});
  const CSVWriter::Output output = CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
  // A descriptor of zero or more lets the save copy unchanged ranges straight from the source
  // file; -1 means there is none to copy from.
  EXPECT_GE(output.sourceFile, 0);
  {
    // The injector fails nothing here. It only counts calls, and its block limits it to this one
    // save.
    FaultInjector faults;
    (void)FileIO::saveAs(output, folder / "out.csv");
    // The first range is copied in the kernel; the one after the shorter
    // record lands shifted within its page and goes through a buffer.
    EXPECT_GT(faults.count(Call::copyFileRange), 0);
    EXPECT_GT(faults.count(Call::pread), 0);
  }
  std::string expected = text;
  // The first match is record 5 itself, since "15,value" and the like come later in the text.
  expected.replace(expected.find("5,value"), 7, "5,x");
  EXPECT_EQ(readFile(folder / "out.csv"), expected);

  // Another file put at the path is not the mapped one: the mapping serves.
  writeFile(folder / "other.csv", "something else entirely\n");
  // The rename puts a different file at the path, while the table still reads the old one through
  // its mapping. Copying by path would now mix in foreign bytes, so the output must name no source
  // file and still give the same result.
  fs::rename(folder / "other.csv", folder / "in.csv");
  const CSVWriter::Output again = CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
  EXPECT_EQ(again.sourceFile, -1);
  (void)FileIO::saveAs(again, folder / "again.csv");
  EXPECT_EQ(readFile(folder / "again.csv"), expected);
}

}  // namespace
}  // namespace tsr
