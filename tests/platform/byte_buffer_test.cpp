/*
 * Maps small files and checks that a result carries either bytes or an error, and that the bytes
 * do not depend on the file's name. Faults are injected into open, fstat and mmap one at a time,
 * while a missing file, a folder, a FIFO and a device go through the real calls. The last test
 * covers buffers held in memory.
 */
#include "core/platform/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

// Listing /proc/self/fd opens a descriptor that is listed too, so only the difference between two
// counts has a meaning.
int64_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

TEST(ByteBufferTest, MapsAFileThatOutlivesItsName) {
  testing::TemporaryFolder folder;
  auto path = folder.write("a.csv", "hello");
  ByteBuffer::MapResult mapped = ByteBuffer::map(path.string());
  ASSERT_TRUE(mapped.bytes);
  EXPECT_FALSE(mapped.error);
  // On Linux a mapping keeps the file's content alive after its last name is removed, so the bytes
  // are read only after this.
  std::filesystem::remove(path);
  EXPECT_TRUE(mapped.bytes->isMapped());
  EXPECT_EQ(std::string(mapped.bytes->span().begin(), mapped.bytes->span().end()), "hello");
}

TEST(ByteBufferTest, EmptyFileIsAnEmptyBuffer) {
  testing::TemporaryFolder folder;
  ByteBuffer::MapResult mapped = ByteBuffer::map(folder.write("empty", "").string());
  ASSERT_TRUE(mapped.bytes);
  EXPECT_TRUE(mapped.bytes->empty());
  EXPECT_TRUE(mapped.bytes->span().empty());
}

TEST(ByteBufferTest, EachFailingCallGivesItsErrorAndLeaksNothing) {
  testing::TemporaryFolder folder;
  auto path = folder.write("a.csv", "a,b\n").string();
  using testing::Call;
  // fstat and mmap fail when the file is already open, so these two cases are the ones that could
  // leave a descriptor behind.
  const std::pair<Call, int> cases[] = {{Call::open, EACCES}, {Call::fstat, EIO}, {Call::mmap, ENOMEM}};
  const int64_t before = openDescriptors();
  for (const auto& [operation, error] : cases) {
    std::string_view op = testing::callName(operation);
    testing::FaultInjector faults;
    faults.fail(operation, error);
    ByteBuffer::MapResult mapped = ByteBuffer::map(path);
    EXPECT_FALSE(mapped.bytes) << op;
    ASSERT_TRUE(mapped.error) << op;
    EXPECT_EQ(mapped.error->domain, PlatformError::kPOSIXDomain);
    EXPECT_EQ(mapped.error->code, error) << op;
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(ByteBuffer::map(folder.path().string() + "/missing").error->code, ENOENT);
  EXPECT_EQ(ByteBuffer::map(folder.path().string()).error->code, EISDIR);
  // A FIFO without a writer would block a plain open for ever.
  const std::string fifo = folder.path().string() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ByteBuffer::map(fifo).error->code, ENODEV);
  EXPECT_EQ(ByteBuffer::map("/dev/null").error->code, ENODEV);
}

TEST(ByteBufferTest, OwnedBytes) {
  Bytes adopted = ByteBuffer::adopt({1, 2, 3});
  EXPECT_EQ(adopted->size(), 3);
  EXPECT_EQ((*adopted)[2], 3);
  EXPECT_FALSE(adopted->isMapped());
  Bytes copied = ByteBuffer::copy(std::string_view("xy"));
  EXPECT_EQ(std::string(copied->span().begin(), copied->span().end()), "xy");
}

}  // namespace
}  // namespace tsr
