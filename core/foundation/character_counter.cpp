#include "core/foundation/character_counter.h"

#include <algorithm>

#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "core/foundation/utf8.h"

namespace tsr {

std::unique_ptr<icu::BreakIterator> newCharacterIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) characters.reset();
    return characters;
  }();
  return std::unique_ptr<icu::BreakIterator>(prototype ? prototype->clone() : nullptr);
}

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
  for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) boundaries.push_back(at);
  boundaries.push_back(text.length());
  return boundaries;
}

std::string characterPrefix(std::string_view text, size_t count) {
  if (count == 0) return {};
  std::string repaired = repairedUTF8(text);
  // A character is at least one byte: a text no longer than count is whole.
  if (repaired.size() <= count) return repaired;
  const std::vector<uint32_t> ends = characterEnds(repaired);
  if (ends.size() > count) repaired.resize(ends[count - 1]);
  return repaired;
}

std::vector<uint32_t> characterEnds(std::string_view text) {
  std::vector<uint32_t> ends;
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Every byte is a character except the LF of CR LF.
    ends.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') {
        ends.back() = static_cast<uint32_t>(i + 1);
      } else {
        ends.push_back(static_cast<uint32_t>(i + 1));
      }
    }
    return ends;
  }
  std::unique_ptr<icu::BreakIterator> characters = newCharacterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (characters && U_SUCCESS(status)) {
    characters->setText(utext, status);
    if (U_SUCCESS(status)) {
      characters->first();
      for (int32_t at = characters->next(); at != icu::BreakIterator::DONE;
           at = characters->next()) {
        ends.push_back(static_cast<uint32_t>(at));
      }
    }
  }
  utext_close(utext);
  if (!characters || U_FAILURE(status)) {
    // Without the rules, scalars are the nearest thing to characters.
    ends.clear();
    for (size_t i = 0; i < text.size(); ++i) {
      if (i + 1 == text.size() || (static_cast<uint8_t>(text[i + 1]) & 0xC0) != 0x80) {
        ends.push_back(static_cast<uint32_t>(i + 1));
      }
    }
  }
  return ends;
}

CharacterCounter::CharacterCounter() : iterator_(newCharacterIterator()) {}

CharacterCounter::~CharacterCounter() = default;

int64_t CharacterCounter::count(std::string_view utf8) {
  // ASCII breaks between every two bytes except inside CR LF; most cells are
  // ASCII, and this spares them the iterator.
  int64_t crlf = 0;
  bool ascii = true;
  for (size_t i = 0; i < utf8.size() && ascii; ++i) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    ascii = byte < 0x80;
    if (byte == '\n' && i > 0 && utf8[i - 1] == '\r') ++crlf;
  }
  if (ascii) return static_cast<int64_t>(utf8.size()) - crlf;

  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  int64_t characters = 0;
  if (iterator_ && U_SUCCESS(status)) {
    iterator_->setText(text, status);
    if (U_SUCCESS(status)) {
      iterator_->first();
      while (iterator_->next() != icu::BreakIterator::DONE) ++characters;
    }
  }
  if (!iterator_ || U_FAILURE(status)) {
    // Without rules, code points are the nearest count.
    characters = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < length;) {
      UChar32 c;
      U8_NEXT(bytes, at, length, c);
      ++characters;
    }
  }
  // The iterator's shallow copy of the text is replaced by the next count
  // before it is read again.
  utext_close(text);
  return characters;
}

}  // namespace tsr
