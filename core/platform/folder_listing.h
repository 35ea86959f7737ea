#pragma once

#include <string>
#include <vector>

// Folder listings through the system-call seam, answering an errno (0 for
// success) rather than throwing, so that each caller words its own error.
namespace tsr {

// The names in the folder, "." and ".." left out, in the order the system
// gives them; answers the errno of a failed open or read of the listing.
// On failure `names` holds nothing.
[[nodiscard]] int listFolder(const std::string& path, std::vector<std::string>& names);
// The same for an open folder; the descriptor stays open and the caller's.
[[nodiscard]] int listFolderAt(int dirFd, std::vector<std::string>& names);

}  // namespace tsr
