#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/date.h"

namespace tsr {

// The tab list of a tabs model, stored as tabs.json beside the original's
// draft. The file is outside input: it may have been edited or written by a
// damaged build, so decoding checks every number it takes.
struct TabsFile {
  // Tab numbers stay in 1...kHighestNumber, so that number + 1 fits any
  // integer the tabs model counts with.
  static constexpr int64_t kHighestNumber = 2147483647;

  // One result tab as the list keeps it.
  struct Entry {
    int64_t number = 1;
    std::optional<std::string> name;
    std::string query;
    std::optional<std::string> words;
    int64_t source = 0;
    int64_t sourceJournalLength = 0;
    Date ranAt;

    bool operator==(const Entry&) const = default;
  };

  int64_t version = 1;
  int64_t nextNumber = 1;
  int64_t shown = 0;
  std::vector<Entry> tabs;

  // One compact JSON object; absent optionals are left out.
  std::string encode() const;
  // Keys in any order, unknown keys ignored, "version" read but not checked.
  // None when a required key is missing or a value has the wrong type (then
  // `failure` says which); an entry numbered outside 1...kHighestNumber or
  // repeating an earlier number is dropped and logged (a repeat would restore
  // two documents over one draft folder); nextNumber is clamped into
  // 1...kHighestNumber.
  static std::optional<TabsFile> decode(std::string_view text, std::string& failure);

  bool operator==(const TabsFile&) const = default;
};

// The query history of a tabs model, oldest first, stored as history.json.
struct HistoryFile {
  int64_t version = 1;
  std::vector<std::string> queries;

  std::string encode() const;
  // None unless "version" is a whole number and "queries" an array of strings.
  static std::optional<HistoryFile> decode(std::string_view text);

  bool operator==(const HistoryFile&) const = default;
};

}  // namespace tsr
