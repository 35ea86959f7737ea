#pragma once

// The stand-in for a bundle's Info.plist: Contents/Info.json, one JSON object
// whose keys are the property-list keys.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/json.h"

namespace tsr {

// The object in BUNDLE/Contents/Info.json; an empty object when the file is
// missing, unreadable or not a JSON object. Never throws.
Json readInfoDictionary(const std::filesystem::path& bundle);

// The value under key when the dictionary is an object and the value is a
// string; nothing otherwise (a key whose value is not a string counts as
// missing).
std::optional<std::string> infoString(const Json& infoDictionary, std::string_view key);

}  // namespace tsr
