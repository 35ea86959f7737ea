#pragma once

// The case-insensitive searches (contains, starts with, ends with) answered
// by a locale's weight table instead of ICU's StringSearch. A character of
// the table gets search codes: the weights of its table entry where the
// locale holds it equal to the ASCII characters of those weights (A and a,
// ß and ss), else a code of its own for the characters the locale holds
// equal to it (é and É). A match is the needle's codes found in the cell's,
// starting where a character's codes start and ending where one's end, as
// StringSearch matches whole collation elements and never part of an
// expansion. A text with a character outside the table gets no answer here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/view/comparison.h"
#include "core/view/text_collation.h"

namespace tsr::ViewEngine {

class WeightSearch {
 public:
  // Reused from text to text by one thread.
  struct Buffers {
    std::vector<uint16_t> codes;
    std::vector<uint8_t> startsCharacter;
  };

  // Absent when the locale has no weight table, or the needle has a
  // character outside it, or nothing but ignorable characters.
  static std::optional<WeightSearch> make(const TextCollation& collation, std::string_view needle);

  // Whether the UTF-8 text holds the needle by the comparison (contains,
  // startsWith or endsWith), as StringSearch answers; absent when the text
  // has a character outside the table (or is not UTF-8).
  std::optional<bool> finds(std::string_view text, Comparison comparison, Buffers& buffers) const;

 private:
  // Per scalar value of the table: how many codes (kOutside: none known).
  struct Entry {
    uint8_t count = kOutside;
    // StringSearch's match that ends with this character also takes in one
    // ignorable character after it (it reads past an expansion).
    bool takesIgnorable = false;
    std::array<uint16_t, 3> codes{};
  };
  static constexpr uint8_t kOutside = 0xFF;
  using Codes = std::vector<Entry>;

  WeightSearch(std::shared_ptr<const Codes> codes, std::vector<uint16_t> needle)
      : codes_(std::move(codes)), needle_(std::move(needle)) {}
  static std::shared_ptr<const Codes> codesOf(const TextCollation& collation);
  // How a text ends: the ignorable characters after its last other one, and
  // whether that one takes an ignorable into a match.
  struct Ends {
    bool firstIgnorable = false;
    size_t trailingIgnorables = 0;
    bool lastTakesIgnorable = false;
  };
  // Writes the text's codes and character starts; false when a character is
  // outside the table.
  bool encode(std::string_view text, Buffers& buffers, Ends& ends) const;

  std::shared_ptr<const Codes> codes_;
  std::vector<uint16_t> needle_;
  // Some code of the needle is no printable ASCII character's, so a text of
  // those alone never holds it.
  bool beyondASCII_ = false;
};

}  // namespace tsr::ViewEngine
