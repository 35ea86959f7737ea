#pragma once

// Characters as the user sees them: extended grapheme clusters, found by one
// root-locale ICU character iterator built once and cloned per call, since an
// iterator serves one text at a time. Any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace tsr {

// The start offsets (UTF-16 units) of the characters of text, then its length.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text);

// The number of characters of a UTF-8 text.
int64_t characterCount(std::string_view utf8);

}  // namespace tsr
