#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/foundation/app_error.h"

// A user's file is read or written over only when it is a regular file. A
// folder is refused with EISDIR; a pipe, socket or device with ENODEV, since
// its bytes are not a file's (reading one may never end, writing over one
// would remove it). These errors surface as io errors with the causes
// posix_EISDIR and posix_ENODEV.
namespace tsr {

// 0 for a regular file, EISDIR for a folder, ENODEV for anything else.
int irregularFileError(mode_t mode);

// The error to report for a failed open of `path`: the refusal when what
// stands there is not a regular file (a socket cannot be opened at all),
// else the open's own errno.
int openFailureError(const std::filesystem::path& path, int openErrno);

// A user's file opened for reading, or why it was not.
struct OpenedFile {
  int fd = -1;            // open on success; the caller closes it
  int error = 0;          // errno of the failed open or fstat, or the refusal
  bool refused = false;   // it opened, but is not a regular file
  struct stat info {};    // what fstat answered, on success
};

// Opens read-only and non-blocking through the system-call seam (so that a
// FIFO without a writer cannot hang the open; no effect on a regular file),
// then fstat's the descriptor and keeps it only for a regular file.
OpenedFile openRegularFile(const std::filesystem::path& path);

// Whether a save may put a file where `path` is: 0 when nothing is there, a
// regular file, or a symbolic link (the save replaces the link itself, as it
// always has); EISDIR or ENODEV for what it must never remove; the lstat's
// errno when it cannot see what is there.
int saveTargetError(const std::filesystem::path& path);

// The io error of a file refused or unreadable for `errnoValue`, with the
// POSIX cause (posix_ENODEV); logs "<owner> <file name>: <description>".
AppError posixFileError(std::string_view owner, const std::filesystem::path& path,
                        int errnoValue);

}  // namespace tsr
