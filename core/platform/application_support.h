#pragma once

#include <filesystem>

namespace tsr {

// The user's Application Support folder: $XDG_DATA_HOME when it is absolute,
// else $HOME/.local/share. Throws AppError io when neither is known.
std::filesystem::path applicationSupportFolder();

}  // namespace tsr
