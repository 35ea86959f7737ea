#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "support/document_fixtures.h"

namespace tsr::testing {
namespace {

TEST(DocumentSerialTest, EveryDocumentGetsANewSerialThatOutlivesItsAddress) {
  ManualServices services;
  std::set<uint64_t> seen;
  uint64_t last = 0;
  // Documents made and freed one after another often reuse one address;
  // their serials still differ and rise.
  for (int i = 0; i < 20; ++i) {
    auto document = i % 2 ? services.emptySheet() : services.file("f" + std::to_string(i) + ".csv");
    EXPECT_GT(document->serial(), last);
    last = document->serial();
    EXPECT_TRUE(seen.insert(document->serial()).second);
  }
  const auto kept = services.newSheet();
  EXPECT_EQ(kept->serial(), kept->serial());
  EXPECT_GT(kept->serial(), last);
}

}  // namespace
}  // namespace tsr::testing
