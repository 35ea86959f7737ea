#pragma once

#include <string_view>

namespace tsr {

// Well-formed UTF-8 as the Unicode Standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF. Texts that enter the edits must be
// this, so that the journal can always write them back.
bool isValidUTF8(std::string_view text);

}  // namespace tsr
