#include "core/drafts/draft.h"

#include "core/drafts/csv_writer.h"
#include "core/platform/file_io.h"
#include "core/drafts/overlay.h"

namespace tsr {

void Draft::writeWorkingCopy(const CSVWriter::Output& output) const {
  FileIO::atomicWrite(output, workingCopyURL());
}

void Draft::writeWorkingCopy(const CSVTable& table, const Overlay& overlay) const {
  writeWorkingCopy(CSVWriter::output(table, overlay, std::nullopt, std::nullopt));
}

}  // namespace tsr
