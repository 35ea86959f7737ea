#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one UTF-8 reader of the system: every check and decoder of UTF-8 bytes
// stands on these.
namespace tsr {

// Well-formed UTF-8 as the Unicode Standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF. Texts that enter the edits must be
// this, so that the journal can always write them back.
bool isValidUTF8(std::string_view text);

// The first offset in [from, to) holding a byte of 0x80 or above, or to.
int64_t skipASCII(const uint8_t* bytes, int64_t from, int64_t to);

// The length of the sequence a UTF-8 lead byte starts (1 for ASCII), 0 for a
// byte that leads none (continuations, C0, C1, F5..FF).
int utf8SequenceLength(uint8_t lead);

// The length of the well-formed UTF-8 sequence at bytes[at] within [at, to),
// or 0 when none starts there (a lead cut by `to` starts none).
int wellFormedUTF8Length(const uint8_t* bytes, int64_t at, int64_t to);

// The length of the longest prefix of a well-formed sequence at `at` within
// [at, to), at least 1: what one U+FFFD replaces.
int maximalUTF8Subpart(const uint8_t* bytes, int64_t at, int64_t to);

// The text with each maximal ill-formed subpart replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

constexpr bool isUTF8Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace tsr
