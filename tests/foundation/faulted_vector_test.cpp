#include "core/foundation/faulted_vector.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

// Anonymous pages read back as zeros once dropped, which shows exactly which
// bytes were let go: only whole pages inside the range, whatever its ends.
TEST(DropPagesTest, DropsOnlyTheWholePagesInsideTheRange) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (size_t{16} << 20) + 2 * page;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(mapped);
  std::memset(bytes, 0xAB, size);
  ThreadPool pool(4);
  const size_t lower = 100;
  const size_t upper = size - 200;
  dropPages(bytes + lower, upper - lower, pool);

  const size_t firstWhole = page;                    // the page holding byte 100 is partial
  const size_t endWhole = (upper / page) * page;     // so is the one holding the range's end
  EXPECT_TRUE(std::all_of(bytes, bytes + firstWhole, [](uint8_t b) { return b == 0xAB; }));
  EXPECT_TRUE(std::all_of(bytes + firstWhole, bytes + endWhole, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(bytes + endWhole, bytes + size, [](uint8_t b) { return b == 0xAB; }));
  munmap(mapped, size);
}

TEST(DropPagesTest, ASmallRangeOrOneThreadIsLeftAsItIs) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = size_t{8} << 20;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(mapped);
  std::memset(bytes, 0xCD, size);
  ThreadPool pool(4);
  ThreadPool single(1);
  dropPages(bytes, 4 * page, pool);
  dropPages(bytes, size, single);
  EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0xCD; }));
  munmap(mapped, size);
}

// A large shared array gives its pages back only when its last holder lets
// go: a dropped page would read back as zeros in the holder still reading it.
TEST(SharedArrayTest, PagesStayWhileAnyHolderRemains) {
  std::vector<int64_t> items(size_t{2} << 20);
  for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int64_t>(i) + 1;
  auto first = sharedArray(std::move(items));
  auto second = first;
  first.reset();
  ASSERT_EQ(second->size(), size_t{2} << 20);
  bool intact = true;
  for (size_t i = 0; i < second->size(); ++i) intact = intact && (*second)[i] == static_cast<int64_t>(i) + 1;
  EXPECT_TRUE(intact);
  second.reset();
}

}  // namespace
}  // namespace tsr
