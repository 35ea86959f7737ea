#pragma once

// User-perceived characters (grapheme clusters, by the root locale's rules):
// what the user counts as one letter, an accented letter or an emoji with
// its modifiers included.

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// A character break iterator of the caller's own, cloned from one built
// once; none when the platform has no rules. An iterator serves one text at
// a time, so each caller (and thread) takes its own.
std::unique_ptr<icu::BreakIterator> newCharacterIterator();

// The start offsets (UTF-16 units) of the characters of text, then its
// length; code points stand in for characters when there are no rules.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text);

// The byte offset where each character of a well-formed UTF-8 text ends, in
// order (as many as it has characters); scalars stand in for characters
// when there are no rules.
std::vector<uint32_t> characterEnds(std::string_view utf8);

// The first `count` characters of a text (the whole text when it has no
// more); ill-formed bytes are repaired first, so a cut never splits one.
std::string characterPrefix(std::string_view text, size_t count);

// Counts the characters of UTF-8 texts, one text after another, on one
// thread. Ill-formed bytes count as replacement characters.
class CharacterCounter {
 public:
  CharacterCounter();
  ~CharacterCounter();
  CharacterCounter(const CharacterCounter&) = delete;
  CharacterCounter& operator=(const CharacterCounter&) = delete;

  int64_t count(std::string_view utf8);

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
};

}  // namespace tsr
