/*
 * Keeps recent log lines in one process-wide deque behind a mutex: logg() stamps, appends and
 * trims from the front, and lines() copies under the same lock. oneLine() uses none of that state;
 * it prepares outside text before a caller logs it.
 */
#include "core/foundation/log.h"

#include <ctime>
#include <deque>
#include <mutex>

#include "core/foundation/character_counter.h"
#include "core/foundation/utf8.h"

namespace tsr::Log {

namespace {

struct State {
  std::mutex lock;
  std::deque<std::string> lines;
};

State& state() {
  static State s;
  return s;
}

std::string timeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace

void logg(std::string_view message) {
  State& s = state();
  std::lock_guard guard(s.lock);
  // Stamped under the lock, so lines are stored in the order their times were taken.
  std::string line = timeStamp();
  line += ' ';
  line += message;
  s.lines.push_back(std::move(line));
  while (s.lines.size() > capacity) s.lines.pop_front();
}

std::vector<std::string> lines() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return {s.lines.begin(), s.lines.end()};
}

void clear() {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.lines.clear();
}

std::string oneLine(std::string_view text, std::size_t maxCharacters) {
  std::string repaired = repairedUTF8(text);
  std::string out;
  out.reserve(repaired.size());
  for (size_t i = 0; i < repaired.size();) {
    const auto b = static_cast<unsigned char>(repaired[i]);
    // Bytes of a multi-byte character are all 0x80 or above, so this test never hits inside one.
    if (b < 0x20 || b == 0x7F) {
      out.push_back(' ');
      ++i;
    } else if (b == 0xC2 && i + 1 < repaired.size() &&
               static_cast<unsigned char>(repaired[i + 1]) < 0xA0) {
      out.push_back(' ');  // C1 controls, U+0080..U+009F
      i += 2;
    } else if (b == 0xE2 && i + 2 < repaired.size() && repaired[i + 1] == '\x80' &&
               (repaired[i + 2] == '\xA8' || repaired[i + 2] == '\xA9')) {
      out.push_back(' ');  // line and paragraph separators end a line too
      i += 3;
    } else {
      out.push_back(repaired[i]);
      ++i;
    }
  }
  // Cut last, once each control sequence of two or three bytes has become one blank, so the limit
  // counts the final text.
  return characterPrefix(out, maxCharacters);
}

}  // namespace tsr::Log
