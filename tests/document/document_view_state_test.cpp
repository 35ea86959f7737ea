#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "support/document_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::DocumentServices;

RowList rowList(std::vector<uint32_t> rows) {
  return std::make_shared<const std::vector<uint32_t>>(std::move(rows));
}

TEST(DocumentViewUndoTest, AViewStepPushesItsSnapshotAndEmptiesRedo) {
  DocumentServices services;
  auto document = services.file();
  int steps = 0;
  document->setOnViewUndoStep([&] { ++steps; });
  DocumentAccess::redoStack(*document).push_back(UndoEntry{HeaderChange{HeaderLayout(0, true)}});

  ViewBook& book = document->book();
  book.steps = ViewSteps({ViewStep::filter(Filter::condition(1, Comparison::equal, "x"))});
  book.rows = rowList({5, 2, 9});
  book.needsReapply = true;
  const ViewSnapshot before = book.undoSnapshot();
  book.steps.write().push_back(ViewStep::sort(0, false));  // the step itself
  book.needsReapply = false;
  document->pushViewUndo("sort", before);

  ASSERT_EQ(document->undoStack().size(), 1u);
  const auto* change = std::get_if<ViewChange>(&document->undoStack().back().entry);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->op, "sort");
  EXPECT_EQ(change->state.steps->size(), 1u);  // the view before the step
  EXPECT_TRUE(change->state.needsReapply);
  EXPECT_EQ(change->state.rows.get(), book.rows.get());  // the stale list, shared
  EXPECT_TRUE(document->redoStack().empty());
  EXPECT_FALSE(document->canRedo());
  EXPECT_EQ(steps, 1);

  // The header-row choice goes the same way; without a callback nothing is called.
  document->setOnViewUndoStep(nullptr);
  DocumentAccess::redoStack(*document).push_back(UndoEntry{HeaderChange{HeaderLayout(0, true)}});
  document->pushUndoStep(UndoEntry{HeaderChange{HeaderLayout(1, false)}});
  EXPECT_EQ(document->undoStack().back().name(), "header_row");
  EXPECT_TRUE(document->redoStack().empty());
  EXPECT_EQ(steps, 1);
}

TEST(DocumentViewStateTest, CountsAndNamesFollowTheOverlay) {
  DocumentServices services;
  auto document = services.newSheet();
  EXPECT_EQ(document->columnCount(), 26);
  EXPECT_EQ(document->rowCount(), 1000);
  Overlay overlay;
  overlay.apply(Edit::insertColumns(1, 2), document->table());
  overlay.apply(Edit::insertRows(0, 5), document->table());
  document->setOverlay(overlay);
  EXPECT_EQ(document->columnCount(), 28);  // the column axis
  EXPECT_EQ(document->rowCount(), 1005);
  const std::vector<std::string> names = document->columnNames();
  ASSERT_EQ(names.size(), 28u);
  // A lettered sheet names its columns by position.
  EXPECT_EQ(names.front(), "A");
  EXPECT_EQ(names.back(), "AB");
}

TEST(DocumentConstructionTest, LocaleOrderFollowsTheGivenLocale) {
  const std::vector<std::pair<const char*, DateOrder>> cases{
      {"en_US", DateOrder::monthDay},
      {"de_DE", DateOrder::dayMonth},
      {"en_GB", DateOrder::dayMonth},
  };
  for (const auto& [locale, order] : cases) {
    SCOPED_TRACE(locale);
    DocumentServices services;
    services.locale = icu::Locale(locale);
    EXPECT_EQ(services.file()->localeOrder(), order);
    EXPECT_EQ(services.newSheet()->localeOrder(), order);
  }
}

}  // namespace
}  // namespace tsr
