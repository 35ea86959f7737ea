#pragma once

// Column names as people type them: another letter case, spaces or
// underscores left out or added, a small typing mistake. A written name
// resolves to one column, or to the message that tells the user why not.
// The result tabs tell failures apart by these messages' openings ("No
// column '", " columns match '", "No tab '"), so each is worded exactly.
//
// Texts compare canonically (NFC) and lowercase in the root locale; lengths
// and edits count user-perceived characters. Everything here is pure and
// callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/query/query.h"

namespace tsr {

struct ColumnLookup {
  enum class Case : uint8_t { found, missing };

  Case tag = Case::found;
  int64_t index = 0;     // found: the position in the searched list
  std::string message;   // missing
  // missing: the message names matching columns or suggests one.
  bool hinted = false;

  static ColumnLookup found(int64_t index) { return {Case::found, index, {}, false}; }
  static ColumnLookup missing(std::string message, bool hinted) {
    return {Case::missing, 0, std::move(message), hinted};
  }

  bool isFound() const { return tag == Case::found; }
  bool operator==(const ColumnLookup&) const = default;
};

// A list of column names made ready for many lookups (the engine resolving
// every name of a query, the quick parser, completion): each name's
// canonical and loose forms are hashed to positions once, and near names
// are found by length and prefix rather than by a walk of the whole list.
// Answers equal QueryEngine::columnIndex over the same list.
class ColumnNames {
 public:
  explicit ColumnNames(std::vector<std::string> names);

  ColumnLookup lookup(std::string_view written) const;
  const std::vector<std::string>& names() const { return names_; }
  // The most characters of any name's loose form: a written name whose
  // loose form is longer is found by no lookup.
  size_t longest() const { return longest_; }

  // A loose form with the ends of its characters (byte offsets), which the
  // distance and prefix tests count in.
  struct Normal {
    std::string text;
    std::vector<uint32_t> ends;
    // One bit per character present (by a hash of it): an edit changes at
    // most two bits, which rules most names out before their distance.
    uint64_t present = 0;
    size_t characters() const { return ends.size(); }
  };

 private:
  std::vector<std::string> names_;
  std::vector<Normal> normals_;
  std::unordered_map<std::string, int64_t> canonical_;  // NFC form -> first position
  std::unordered_map<std::string, std::vector<int64_t>> loose_;  // loose form -> positions
  struct Present {
    uint64_t bits;
    int64_t position;
  };
  // By length in characters, in list order, each name's character bits
  // beside its position so that ruling names out reads one array.
  std::unordered_map<size_t, std::vector<Present>> byLength_;
  std::vector<int64_t> byText_;  // positions ordered by loose form, then position
  size_t longest_ = 0;
};

namespace QueryEngine {

// The position of the column `name` stands for in `names`: the first name
// canonically equal to it, else the one name equal to it loosely; otherwise
// why not, naming the matches or the nearest name.
ColumnLookup columnIndex(std::string_view name, const std::vector<std::string>& names);

// Lowercased, without any character that is exactly a space or an
// underscore (other white space stays), in NFC.
std::string normalizedName(std::string_view text);

// Levenshtein distance counted in characters; equal characters are
// canonically equal ones.
int64_t editDistance(std::string_view a, std::string_view b);

// The error for a from clause naming no open tab: "No tab '…'. Open tabs:
// tab-0 (…), …" with tabs ordered by number (ties as given) and the range
// given. An entry with a name, even an empty one, shows the name.
QueryError unknownTab(std::string_view written, QueryRange range, std::string_view original,
                      const std::vector<std::pair<int64_t, std::optional<std::string>>>& tabs);

}  // namespace QueryEngine

}  // namespace tsr
