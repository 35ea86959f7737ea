#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tsr {

// A bookmark of a file: its path with the device and inode it had, as JSON
// bytes. Here a bookmark resolves while the file at that path is still the
// same inode; there is no security scope, so every option set resolves alike.
std::optional<std::vector<uint8_t>> bookmarkData(const std::filesystem::path& file);

// The file the bookmark names, or nothing when it no longer stands there.
std::optional<std::filesystem::path> resolveBookmark(std::span<const uint8_t> data);

}  // namespace tsr
