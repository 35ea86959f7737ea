#include "core/foundation/characters.h"

#include <unicode/brkiter.h>

#include <memory>

namespace tsr {

namespace {

const icu::BreakIterator* characterPrototype() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) characters.reset();
    return characters;
  }();
  return prototype.get();
}

}  // namespace

std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
  std::vector<int32_t> boundaries;
  const icu::BreakIterator* prototype = characterPrototype();
  std::unique_ptr<icu::BreakIterator> characters(prototype ? prototype->clone() : nullptr);
  if (characters) {
    characters->setText(text);
    for (int32_t at = characters->first(); at != icu::BreakIterator::DONE;
         at = characters->next()) {
      boundaries.push_back(at);
    }
    return boundaries;
  }
  // Without ICU's data, code points are the nearest thing to characters.
  for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) boundaries.push_back(at);
  boundaries.push_back(text.length());
  return boundaries;
}

}  // namespace tsr
