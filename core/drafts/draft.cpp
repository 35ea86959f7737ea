#include "core/drafts/draft.h"

#include "core/csv/file_io.h"

namespace tsr {

void Draft::writeWorkingCopy(const CSVWriter::Output& output) const {
  FileIO::atomicWrite(output, workingCopyURL());
}

}  // namespace tsr
