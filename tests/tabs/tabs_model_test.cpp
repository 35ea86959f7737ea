#include "core/tabs/tabs_model.h"

#include <gtest/gtest.h>

#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

TEST(TabsModelTest, ANewModelShowsTheOriginalWithAnEmptyBar) {
  ManualServices services;
  auto original = indexedFile(services);
  auto tabs = TabsModel::make(original);
  EXPECT_TRUE(tabs->tabs().empty());
  EXPECT_EQ(tabs->shown(), 0);
  EXPECT_EQ(tabs->barText(), "");
  EXPECT_EQ(TabsAccess::nextNumber(*tabs), 1);
  EXPECT_EQ(tabs->shownModel(), original);
  EXPECT_FALSE(tabs->isWriting());
}

}  // namespace
}  // namespace tsr::testing
