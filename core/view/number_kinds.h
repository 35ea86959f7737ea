#pragma once

// How a number column is shown: money, price, count, scientific or as
// written. The cell itself never changes, only its displayed text. The kind
// of each number column is guessed from the words of its name and the tally
// of its cells; the user may pick another.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/type_tally.h"

namespace tsr {

enum class NumberKind { money, price, count, scientific, asWritten };

inline constexpr std::array<NumberKind, 5> kAllNumberKinds = {
    NumberKind::money, NumberKind::price, NumberKind::count, NumberKind::scientific,
    NumberKind::asWritten};

// "money", "price", "count", "scientific", "as_written"; exact match only.
std::string_view rawValue(NumberKind kind);
std::optional<NumberKind> numberKindFromRawValue(std::string_view raw);

// The detection; stateless, its word sets built once on first use (any
// thread), though the document runs it on the main thread.
namespace NumberKinds {

struct Column {
  std::string name;       // the column's shown name
  bool isNumber = false;  // its effective type is number
  TypeTally tally;        // of its full data when known, else of the sample

  bool operator==(const Column&) const = default;
};

// One kind per column in order; none for a column that is not a number column.
std::vector<std::optional<NumberKind>> detect(const std::vector<Column>& columns);

// The lower-case words of a name: runs of letters and numbers (by each
// character's first code point), split where lower-case meets upper-case,
// letters meet digits, and before the last capital of a capital run that
// goes on in lower case (FXRate is fx, rate).
std::vector<std::string> words(std::string_view name);

// "pvalue", or "p" directly followed by "value".
bool isPValueName(const std::vector<std::string>& words);

// The kind of one number column that is not a count.
NumberKind kind(const std::vector<std::string>& words, const TypeTally& tally, bool codeColumn);

}  // namespace NumberKinds

}  // namespace tsr
