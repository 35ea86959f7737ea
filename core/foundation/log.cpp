#include "core/foundation/log.h"

#include <ctime>
#include <deque>
#include <mutex>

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

}  // namespace tsr::Log
