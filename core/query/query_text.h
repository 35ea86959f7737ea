#pragma once

// How the query language lowercases and compares what the user typed: the
// same in every locale (ICU's full lowercase mapping under the root locale,
// never the process locale), and canonically equivalent texts are one text.

#include <cstdint>
#include <string>
#include <string_view>

namespace tsr {

// The text lowercased, in its NFC form: a keyword test is an equality with
// this. ASCII never reaches ICU. Bytes that are not UTF-8 read as U+FFFD.
std::string queryLowercased(std::string_view text);

// The text in its NFC form, so that canonically equivalent texts compare
// equal byte for byte. ASCII never reaches ICU; bad bytes read as U+FFFD.
std::string queryCanonical(std::string_view text);

// The length of the text in UTF-16 units, a bad byte sequence counting as
// one U+FFFD as the tokenizer counts it: where a range over the whole text
// ends.
int64_t queryLength(std::string_view text);

// The byte offset in the text of UTF-16 offset `units`, counted as
// queryLength counts: an offset inside a surrogate pair gives the pair's
// start, so a cut or an insertion there never splits a scalar; a negative
// offset gives 0 and one at or past the end the text's size.
int64_t queryByteOffset(std::string_view text, int64_t units);

// The text without leading and trailing White_Space scalars (line breaks
// and no-break spaces included); only the ends are looked at.
std::string_view queryTrimmed(std::string_view text);

}  // namespace tsr
