#pragma once

#include <string>
#include <string_view>

namespace tsr {

// A new random UUID in its standard 36-character upper-case text form.
std::string newUUIDString();

// True for exactly a UUID in the standard 36-character text form (either case).
bool isUUIDString(std::string_view text);

// True for exactly the upper-case form that newUUIDString makes.
bool isUpperCaseUUIDString(std::string_view text);

}  // namespace tsr
