#pragma once

// Finds the file behind a mapping, so that ranges of it can be copied inside
// the kernel rather than through the mapping.

namespace tsr {

// Opens, read-only, the file mapped at `address` (the start of a mapping of
// its first byte), proven the same file by device and inode; -1 when there is
// none or it cannot be opened. The caller closes it with closeMappedFile.
int openMappedFile(const void* address);
void closeMappedFile(int fd);

}  // namespace tsr
