#include "core/tabs/bar_names.h"

#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/foundation/character_counter.h"
#include "core/foundation/utf8.h"
#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include "core/query/quick_parser.h"

namespace tsr {

namespace {

bool isLetterOrNumber(UChar32 scalar) {
  return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isASCIIWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether every character of a well-formed text is a letter, a number or
// "_". Each scalar must also be a word character: a prepended mark (U+0D4E)
// joins a following space into its cluster, and the name must still read
// back as one word.
bool allWordCharacters(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (ascii) {
    for (char c : text) {
      if (!isASCIIWord(c)) return false;
    }
    return true;
  }
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
    if (!QueryToken::isWordCharacter(static_cast<char32_t>(unicode.char32At(at)))) return false;
  }
  const std::vector<int32_t> bounds = characterBoundaries(unicode);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const UChar32 first = unicode.char32At(bounds[i]);
    const bool underscore = first == U'_' && bounds[i + 1] - bounds[i] == 1;
    if (!underscore && !isLetterOrNumber(first)) return false;
  }
  return true;
}

}  // namespace

std::string barName(std::string_view name) {
  if (!isValidUTF8(name)) return barName(repairedUTF8(name));
  if (!name.empty() && allWordCharacters(name) &&
      QueryToken::reservedWords().count(queryLowercased(name)) == 0) {
    return std::string(name);
  }
  return quotedName(name);
}

}  // namespace tsr
