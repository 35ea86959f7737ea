#pragma once

#include <string>

namespace tsr {

// The extended attribute that marks downloaded files.
inline constexpr const char* kQuarantineAttribute = "user.tsr.quarantine";

// Removes an extended attribute from the item itself, never through a link;
// true when the item had it and lost it.
bool removeAttributeNoFollow(const std::string& path, const std::string& name);

}  // namespace tsr
