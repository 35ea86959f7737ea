#include "core/drafts/draft.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/drafts/csv_writer.h"
#include "core/drafts/overlay.h"
#include "core/platform/file_io.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"

namespace tsr {

void Draft::writeWorkingCopy(const CSVWriter::Output& output) const {
  // Two processes on one draft share its one temporary name: the folder's
  // lock keeps either from renaming the other's half-written file.
  SystemCalls& calls = systemCalls();
  UniqueFd lock(calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.valid()) throw FileIO::failure("open", "the draft folder", errno);
  while (calls.flock(lock.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    throw FileIO::failure("flock", "the draft folder", errno);
  }
  FileIO::atomicWrite(output, workingCopyURL());
}

void Draft::writeWorkingCopy(const CSVTable& table, const Overlay& overlay) const {
  writeWorkingCopy(CSVWriter::output(table, overlay, std::nullopt, std::nullopt));
}

}  // namespace tsr
