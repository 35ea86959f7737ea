/*
 * Filters telemetry properties before they are passed on, keeping a property only if both its key
 * and its value pass. scrub() has each key split by keyWords() and looked up in a word list, then
 * searches string values for patterns; values of other types are judged by their key alone. Where
 * ICU reports an error, the value is treated as a match and dropped. The word list and the
 * compiled patterns are built on first use and only read afterwards.
 */
#include "core/foundation/telemetry_guard.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <unordered_set>

#include "core/foundation/character_counter.h"

namespace tsr::TelemetryGuard {

namespace {

// Tested in this order; ICU writes a code point as \x{...}.
constexpr std::array<const char*, 7> kValuePatterns = {
    R"re(-?\d{1,3}\.\d+\s*[,;\/ ]\s*-?\d{1,3}\.\d+)re",
    R"re(\d{4}-\d{2}-\d{2})re",
    R"re(\d{1,2}\/\d{1,2}\/\d{2,4})re",
    R"re((?i)file:\/)re",
    R"re((^|[\s"'(\[\x{201C}\x{2018}])~?\/[^\s\/])re",
    R"re([^\s\/]\/[^\s\/]+\/[^\s\/])re",
    R"re([^\s.\/]\.[A-Za-z][A-Za-z0-9]{0,4}(?=$|[\s"')\]},;:!?\x{201D}\x{2019}]|\.(?![A-Za-z0-9])))re",
};

using Patterns = std::array<std::unique_ptr<icu::RegexPattern>, kValuePatterns.size()>;

// Compiled once; a pattern may serve many matchers at the same time. A
// pattern that failed to compile stays null and rejects every value.
const Patterns& valuePatterns() {
  static const Patterns patterns = [] {
    Patterns compiled;
    for (size_t i = 0; i < kValuePatterns.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          icu::UnicodeString::fromUTF8(kValuePatterns[i]), 0, parseError, status));
      if (U_SUCCESS(status)) compiled[i] = std::move(pattern);
    }
    return compiled;
  }();
  return patterns;
}

const std::unordered_set<std::string>& forbiddenWords() {
  static const std::unordered_set<std::string> words = {
      "latitude", "longitude", "lat",     "lon",       "lng",       "coordinate", "coordinates",
      "place",    "city",      "address", "filename",  "path",      "zone",       "zones",
      "zonecode", "country",   "countries", "countrycode", "date",  "dates",
  };
  return words;
}

bool isForbiddenKey(std::string_view key) {
  const auto& forbidden = forbiddenWords();
  std::vector<std::string> words = keyWords(key);
  std::string joined;
  for (const auto& word : words) joined += word;
  // The joined form catches a key broken into small pieces: "l_a_t" splits into l, a and t, which
  // join to "lat".
  if (forbidden.count(joined)) return true;
  for (size_t i = 0; i < words.size(); ++i) {
    if (forbidden.count(words[i])) return true;
    // Neighbours are joined too, so "homeFileName" is caught through file + name. Only whole words
    // count, so "latency" passes although it begins with "lat".
    if (i + 1 < words.size() && forbidden.count(words[i] + words[i + 1])) return true;
  }
  return false;
}

bool looksPersonal(const std::string& value) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(value);
  for (const auto& pattern : valuePatterns()) {
    if (!pattern) return true;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to text without copying it, so text must outlive it. Each call makes its
    // own matchers, since they hold search state while the patterns are shared.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return true;
    bool found = matcher->find(0, status);
    if (U_FAILURE(status) || found) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> keyWords(std::string_view key) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
  std::vector<std::string> words;
  icu::UnicodeString word;
  auto endWord = [&] {
    // Leading, trailing or repeated separators add no empty words.
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    words.push_back(std::move(utf8));
    word.remove();
  };
  bool afterLowercaseOrDigit = false;
  std::vector<int32_t> boundaries = characterBoundaries(text);
  // Each neighbouring pair of boundaries encloses one character. Its first code point decides the
  // class, and any combining marks after it stay with it.
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    UChar32 c = text.char32At(boundaries[i]);
    bool letter = u_isalpha(c);
    bool number = (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    if (!letter && !number) {
      endWord();
      afterLowercaseOrDigit = false;
      continue;
    }
    // A capital starts a new word only after a lowercase letter or a number: "fileName" gives file
    // and name, while "HTTPServer" stays the single word httpserver.
    if (afterLowercaseOrDigit && u_isUUppercase(c)) endWord();
    icu::UnicodeString character(text, boundaries[i], boundaries[i + 1] - boundaries[i]);
    word += character.toLower(icu::Locale::getRoot());
    afterLowercaseOrDigit = u_isULowercase(c) || number;
  }
  endWord();
  return words;
}

TelemetryProperties scrub(const TelemetryProperties& properties) {
  TelemetryProperties kept;
  for (const auto& [key, value] : properties) {
    if (isForbiddenKey(key)) continue;
    if (value.isString() && looksPersonal(value.stringValue())) continue;
    kept.emplace(key, value);
  }
  return kept;
}

}  // namespace tsr::TelemetryGuard
