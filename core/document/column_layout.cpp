// The preview of a file being read, the column widths and alignments the
// grid draws with, and the number kinds detected for the columns.

#include <algorithm>

#include "core/csv/csv_file.h"
#include "core/document/column_layout_values.h"
#include "core/document/document_model.h"
#include "core/view/number_kinds.h"
#include "core/view/view_engine.h"

namespace tsr {

namespace {

// The table shows 200 records at once; the type guesses look at 1001.
constexpr int64_t kPreviewRecords = 200;
constexpr int64_t kSampleRecords = 1001;

// The first records of the file; an untitled sheet keeps at least its size.
CSVTable previewOf(const CSVFile& file, int64_t records, bool untitled,
                   const std::optional<SheetSize>& minimumSize) {
  CSVTable preview = file.preview(records);
  if (untitled && minimumSize) preview = preview.sheet(minimumSize->rows, minimumSize->columns);
  return preview;
}

}  // namespace

void DocumentModel::showPreview(const CSVFile& file) {
  assertOnMain();
  setTable(previewOf(file, kPreviewRecords, identity_.isUntitled(), identity_.minimumSize()));
  invalidateViewData();
  setPhase(DocumentPhase::preview());

  const CSVTable sample = previewOf(file, kSampleRecords, identity_.isUntitled(), identity_.minimumSize());
  book_.replaceSample(
      ViewEngine::tallies(sample, std::max(sample.columnCount(), table_.columnCount())));

  // Widths the user may have changed stay while the column count holds.
  ColumnLayout layout = initialColumnLayout(table_, services_.metrics);
  if (layout.widths.size() != columnLayout_.widths().size()) {
    columnLayout_.replaceWidths(std::move(layout.widths));
  }
  columnLayout_.realignAll(table_.columnCount(), typeAlignments());
}

void DocumentModel::extendColumnLayout() {
  columnLayout_.extend(
      columnCount(),
      [this](int64_t column) {
        return titleWidth(overlay_.columnName(column, table_), services_.metrics);
      },
      typeAlignments());
}

ColumnAlignment DocumentModel::typeAlignment(int64_t column) const {
  return alignsTrailing(column) ? ColumnAlignment::trailing : ColumnAlignment::leading;
}

GridColumnLayout::Alignment DocumentModel::typeAlignments() const {
  return [this](int64_t column) { return typeAlignment(column); };
}

NumberKinds::Column DocumentModel::numberKindColumn(int64_t column) const {
  NumberKinds::Column made;
  made.name = overlay_.columnName(column, table_);
  made.isNumber = columnTypeInfo(column).type == ColumnType::number;
  auto data = book_.data().find(column);
  made.tally = data != book_.data().end() && data->second ? data->second->tally : sampleTally(column);
  return made;
}

const std::vector<std::optional<NumberKind>>& DocumentModel::detectedNumberKinds() {
  const int64_t count = columnCount();
  if (book_.detectedKinds() && static_cast<int64_t>(book_.detectedKinds()->size()) == count) {
    return *book_.detectedKinds();
  }
  std::vector<NumberKinds::Column> columns;
  columns.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (int64_t column = 0; column < count; ++column) columns.push_back(numberKindColumn(column));
  book_.setDetectedKinds(NumberKinds::detect(columns));
  return *book_.detectedKinds();
}

}  // namespace tsr
