/*
 * Finds character boundaries in UTF-16 text with a freshly cloned iterator, and counts the
 * characters of UTF-8 text through CharacterCounter.
 */
#include "core/foundation/characters.h"

#include <unicode/brkiter.h>

#include <memory>

#include "core/foundation/character_counter.h"

namespace tsr {

std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
  std::vector<int32_t> boundaries;
  std::unique_ptr<icu::BreakIterator> characters = newCharacterIterator();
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
  // Closes the list in the fallback: "ab" gives 0, 1, 2 and an empty text gives just 0.
  boundaries.push_back(text.length());
  return boundaries;
}

// Each call builds a counter with its own iterator, so concurrent calls share none.
int64_t characterCount(std::string_view utf8) { return CharacterCounter().count(utf8); }

}  // namespace tsr
