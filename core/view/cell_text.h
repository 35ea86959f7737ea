#pragma once

// A cell as the filters and the value counts read it: the visitor's bytes
// made into UTF-8 text, and the canonical (NFC) form by which texts are told
// apart. All-ASCII bytes are their own text and their own canonical form, so
// the common cell is never copied.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/csv/dialect.h"

namespace tsr::ViewEngine {

// Hashes texts and views of texts alike, so that a lookup by the bytes of a
// cell makes no string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Only spaces and tabs, or no bytes at all.
bool isBlankCell(const uint8_t* bytes, int64_t count);

// The cell's text: empty for no bytes; an edited text (`edited`) as it is,
// UTF-8 whatever the table's form; a raw field decoded from the table's
// form. A view of the bytes where they are already that text, else of
// `buffer`.
std::string_view cellText(const uint8_t* bytes, int64_t count, bool edited, TextForm form,
                          std::string& buffer);

// The NFC form of a UTF-8 text: the text itself when it is already NFC,
// else written into `buffer`. Bytes that are not UTF-8 count as U+FFFD.
std::string_view canonicalText(std::string_view text, std::string& buffer);

}  // namespace tsr::ViewEngine
