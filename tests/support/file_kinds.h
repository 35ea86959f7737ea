#pragma once

#include <filesystem>
#include <string>

namespace tsr::testing {

// What may stand where a file is read or saved.
enum class FileKind { absent, regular, linkToRegular, folder, fifo, device, socket };

const char* kindName(FileKind kind);

// Makes `kind` at `path`: a regular file holding `content`; a symbolic link
// to such a file at `path` + ".real"; a folder holding "inner.csv"; a FIFO
// nobody writes to; a character device that works like /dev/null; a bound
// Unix socket. False when the system refuses (a device needs CAP_MKNOD).
bool makeFileKind(FileKind kind, const std::filesystem::path& path,
                  const std::string& content = "kept,bytes\n1,2\n");

// Everything under `folder` as text, one sorted line per item: its relative
// path, its type, and a regular file's bytes or a link's target. Equal
// pictures mean nothing was made, removed or changed.
std::string pictureOf(const std::filesystem::path& folder);

}  // namespace tsr::testing
