#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/telemetry_value.h"

// Removes anything personal from an event's properties before it leaves the
// machine: keys that name places, paths or dates, and string values that
// look like coordinates, dates, paths or file names.
namespace tsr::TelemetryGuard {

// The same properties without every rejected entry; kept entries are unchanged.
TelemetryProperties scrub(const TelemetryProperties& properties);

// The lowercased words a key splits into: a character that is neither a
// letter nor a number separates words, and a capital ends the word before it
// when a lowercase letter or a digit precedes it (userEmail -> user, email;
// URLPath -> urlpath). This is what the key rules look at.
std::vector<std::string> keyWords(std::string_view key);

}  // namespace tsr::TelemetryGuard
