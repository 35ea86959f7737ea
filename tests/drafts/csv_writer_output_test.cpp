#include "core/drafts/csv_writer_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/foundation/log.h"
#include "core/platform/file_io.h"
#include "support/thrown_error.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::bytesOf;
using testing::logMessages;
using testing::readFile;
using testing::writeFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string text(int errnoValue) { return strerror(errnoValue); }

TEST(FileIOWriteTest, OutputPiecesAreWrittenInOrderFromSourceAndOwnBytes) {
  TemporaryFolder folder;
  auto source = std::make_shared<const std::vector<uint8_t>>(bytesOf("0123456789abcdef"));
  CSVWriter::Output output;
  output.source = *source;
  output.sourceOwner = source;
  using Piece = CSVWriter::Output::Piece;
  output.pieces = {Piece{CSVWriter::Output::Original{0, 4}}, Piece{bytesOf("XY")},
                   Piece{CSVWriter::Output::Bytes{}}, Piece{CSVWriter::Output::Original{7, 7}},
                   Piece{CSVWriter::Output::Original{10, 16}}};
  FileIO::atomicWrite(output, folder / "out.csv");
  EXPECT_EQ(readFile(folder / "out.csv"), "0123XYabcdef");

  // Pieces encoded only while they are written (a save in another encoding)
  // are written too, not refused or crashed on.
  auto text = std::make_shared<const std::vector<uint8_t>>(bytesOf("hey"));
  output.text = *text;
  output.encode = [text](std::span<const uint8_t> run, CSVWriter::Output::Bytes& into) {
    for (uint8_t b : run) into.push_back(static_cast<uint8_t>(b - 32));
  };
  output.pieces = {Piece{CSVWriter::Output::Original{0, 2}}, Piece{CSVWriter::Output::Encoded{0, 3}}};
  FileIO::atomicWrite(output, folder / "encoded.csv");
  EXPECT_EQ(readFile(folder / "encoded.csv"), "01HEY");
}

// Original ranges of a file-backed source are copied inside the kernel; where
// that cannot be done, or the file ends early, the rest comes from the mapping.
class SourceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder / "source.csv", "0123456789abcdef");
    sourceFd = ::open((folder / "source.csv").c_str(), O_RDONLY | O_CLOEXEC);
    output.source = mapped;
    output.sourceFile = sourceFd;
    using Piece = CSVWriter::Output::Piece;
    output.pieces = {Piece{CSVWriter::Output::Original{2, 9}}, Piece{bytesOf("|")},
                     Piece{CSVWriter::Output::Original{10, 16}}};
  }
  void TearDown() override { ::close(sourceFd); }
  // The file layer's own loop; the writer's loop copies these shifted
  // ranges through a buffer instead.
  std::string written() {
    FileIO::atomicWrite(folder / "out.csv", [&](int fd) { FileIO::writeAll(output, fd); });
    return readFile(folder / "out.csv");
  }

  TemporaryFolder folder;
  // Stands for the mapping of source.csv; same bytes.
  std::vector<uint8_t> mapped = bytesOf("0123456789abcdef");
  int sourceFd = -1;
  CSVWriter::Output output;
};

TEST_F(SourceFileTest, RangesAreCopiedFromTheFileShortCopiesContinue) {
  FaultInjector faults;
  faults.limitWrites(2).fail(Call::copyFileRange, EINTR, 2);
  EXPECT_EQ(written(), "2345678|abcdef");
  EXPECT_GE(faults.count(Call::copyFileRange), 7);
  EXPECT_EQ(faults.count(Call::write), 1);  // the "|" alone
}

TEST_F(SourceFileTest, FileSystemsThatCannotCopyFallBackToTheMapping) {
  for (int errnoValue : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF}) {
    SCOPED_TRACE(errnoName(errnoValue));
    FaultInjector faults;
    faults.fail(Call::copyFileRange, errnoValue, 1, -1);
    EXPECT_EQ(written(), "2345678|abcdef");
    EXPECT_EQ(faults.count(Call::write), 3);
  }
}

TEST_F(SourceFileTest, AFileShorterThanTheRangeGivesTheRestFromTheMapping) {
  mapped = bytesOf("0123456789ABCDEFGH");
  output.source = mapped;
  output.pieces.emplace_back(CSVWriter::Output::Original{14, 18});
  EXPECT_EQ(written(), "2345678|abcdefefGH");
}

TEST_F(SourceFileTest, CopyFailureIsAWriteFailureAndKeepsTheTarget) {
  writeFile(folder / "out.csv", "before");
  FaultInjector faults;
  faults.fail(Call::copyFileRange, ENOSPC, 2);
  AppError error = testing::appErrorOf([&] { written(); });
  EXPECT_EQ(error.message(), "write: " + text(ENOSPC));
  EXPECT_EQ(error.cause(), "write_ENOSPC");
  EXPECT_EQ(readFile(folder / "out.csv"), "before");
  EXPECT_THAT(folder.names(), ElementsAre("out.csv", "source.csv"));
}

// Another program may truncate a file while it is mapped: the write of the
// missing part fails like any write, the process does not die of SIGBUS.
TEST(FileIOWriteTest, MappingOfATruncatedFileFailsTheWriteAndKeepsTheTarget) {
  TemporaryFolder folder;
  const size_t size = 3 << 20;
  writeFile(folder / "source.csv", std::string(size, 'x'));
  writeFile(folder / "out.csv", "before");
  int fd = ::open((folder / "source.csv").c_str(), O_RDONLY);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(::truncate((folder / "source.csv").c_str(), 4096), 0);
  CSVWriter::Output output;
  output.source = std::span<const uint8_t>(static_cast<const uint8_t*>(mapping), size);
  output.pieces = {CSVWriter::Output::Original{0, static_cast<int64_t>(size)}};
  AppError error = testing::appErrorOf([&] { FileIO::atomicWrite(output, folder / "out.csv"); });
  ::munmap(mapping, size);
  EXPECT_EQ(error.cause(), "write_EFAULT");
  EXPECT_EQ(readFile(folder / "out.csv"), "before");
  EXPECT_THAT(folder.names(), ElementsAre("out.csv", "source.csv"));
}

}  // namespace
}  // namespace tsr
