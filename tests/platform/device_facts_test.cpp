/*
 * Parses kernel release texts and reads the machine's model from files laid out below a temporary
 * root that stands in for the system's own. The DMI product name is tried first, then the device
 * tree, and an empty text means that neither gave a name.
 */
#include "core/platform/device_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using tsr::testing::TemporaryFolder;

TEST(DeviceFactsTest, KernelReleasesGiveThreeNumbers) {
  struct Case {
    const char* release;
    OperatingSystemVersion version;
  };
  // A fourth number is dropped, a missing one counts as 0, and a text that starts without a number
  // gives 0.0.0.
  const std::array<Case, 6> cases{{
      {"6.1.0-18-amd64", {6, 1, 0}},
      {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
      {"6.8", {6, 8, 0}},
      {"4.19.0+", {4, 19, 0}},
      {"", {0, 0, 0}},
      {"x.y", {0, 0, 0}},
  }};
  for (const Case& c : cases) EXPECT_EQ(DeviceFacts::parseRelease(c.release), c.version) << c.release;
  EXPECT_EQ(OperatingSystemVersion({15, 1, 0}).text(), "15.1.0");
}

class DeviceModelTest : public ::testing::Test {
 protected:
  void put(const std::string& relative, const std::string& bytes) {
    std::filesystem::path file = root.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    tsr::testing::writeFile(file.string(), bytes);
  }
  std::string model() { return DeviceFacts::readModel(root.path().string()); }
  TemporaryFolder root;
};

TEST_F(DeviceModelTest, DMIFirstThenTheDeviceTree) {
  EXPECT_EQ(model(), "");
  // The name has 22 characters, so a length of 23 keeps the zero byte at its end, which must not
  // reach the result.
  put("proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23));
  EXPECT_EQ(model(), "Raspberry Pi 4 Model B");
  put("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ(model(), "ThinkPad X1 Carbon Gen 9");
  // A line end alone counts as no name, so the device tree is asked again.
  put("sys/class/dmi/id/product_name", "\n");
  EXPECT_EQ(model(), "Raspberry Pi 4 Model B");
}

TEST_F(DeviceModelTest, AtMost256BytesOfRepairedUTF8) {
  put("sys/class/dmi/id/product_name", std::string(300, 'M'));
  EXPECT_EQ(model(), std::string(256, 'M'));
  // C3 opens a two-byte character but a space follows, and FF is never valid. Each becomes one
  // U+FFFD, the bytes EF BF BD, and the space is kept.
  put("sys/class/dmi/id/product_name", "Caf\xC3 \xFF");
  EXPECT_EQ(model(), "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST_F(DeviceModelTest, AFailedReadGivesTheNextSourceOrNothing) {
  put("sys/class/dmi/id/product_name", "Board");
  put("proc/device-tree/model", "Tree");
  {
    tsr::testing::FaultInjector faults;
    // Only the first read fails, which is the one of the DMI file.
    faults.fail(tsr::testing::Call::read, EIO);
    EXPECT_EQ(model(), "Tree");
  }
  {
    tsr::testing::FaultInjector faults;
    faults.fail(tsr::testing::Call::open, EACCES, 1, -1);
    EXPECT_EQ(model(), "");
  }
}

}  // namespace
}  // namespace tsr
