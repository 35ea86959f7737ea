#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tsr::Log {

// The number of lines kept; older lines are dropped.
inline constexpr std::size_t capacity = 500;

// Appends "<UTC time, second precision> <message>". Any thread.
void logg(std::string_view message);
// A copy of the kept lines, oldest first.
std::vector<std::string> lines();
void clear();

// Outside text (a server's reply) made fit for one log line: repaired UTF-8,
// every control character a blank, at most maxCharacters whole characters.
std::string oneLine(std::string_view text, std::size_t maxCharacters);

}  // namespace tsr::Log
