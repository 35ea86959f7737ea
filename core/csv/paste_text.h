#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text pasted into the grid, as spreadsheets put it on the clipboard: cells
// separated by tabs, rows by line breaks, cells holding those or quotes wrapped
// in double quotes.
namespace tsr::PasteText {

struct Parsed {
  enum class Kind { rows, empty, tooLarge };

  Kind kind = Kind::empty;
  // For rows: at least one row, each of at least one cell, valid UTF-8.
  std::vector<std::vector<std::string>> rows;

  static Parsed makeRows(std::vector<std::vector<std::string>> rows) {
    return {Kind::rows, std::move(rows)};
  }
  static Parsed empty() { return {Kind::empty, {}}; }
  static Parsed tooLarge() { return {Kind::tooLarge, {}}; }

  bool operator==(const Parsed&) const = default;
};

// Reads the UTF-8 bytes of text once, and stops as soon as more than limit
// cells have been read. Never fails: bytes that are not UTF-8 become U+FFFD
// and an unterminated quote is ordinary text.
Parsed parse(std::string_view text, int64_t limit);

}  // namespace tsr::PasteText
