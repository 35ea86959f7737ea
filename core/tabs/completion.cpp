/*
 * Matches typed text against titles by letters, marks and digits alone. The joined key and the
 * separate words come from the same scan of the lowercased text, so both agree on what separates
 * words. A key is then ranked against the two forms, and the prepared titles keep them beside the
 * lookup table, so a rebuild with equal titles has only the ranking left to do.
 */
#include "core/tabs/completion.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <utility>

#include "core/foundation/utf8.h"
#include "core/query/query_text.h"

namespace tsr {

namespace {

// Malformed bytes decode to a negative scalar, which counts as a separator.
bool isMatchScalar(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// Calls `piece` with every run of letters, marks and digits of the
// lowercased text.
template <typename F>
void forEachMatchRun(std::string_view text, F piece) {
  // The runs are views into this local string, so `piece` must copy what it keeps.
  const std::string lower = queryLowercased(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  int32_t start = -1;
  // "Unit-Price 2" gives "unit", "price" and "2"; the last run is still open when the loop ends
  // and is passed on after it.
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (isMatchScalar(c)) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      piece(std::string_view(lower).substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    }
  }
  if (start >= 0) piece(std::string_view(lower).substr(static_cast<size_t>(start)));
}

// `typed` is compared as it stands, so it must already be a match key. For "Unit Price", with the
// key "unitprice", "unit" gives 0, "pri" gives 1, "tp" gives 2 and "x" gives none.
std::optional<int> matchClassOf(std::string_view key, const std::vector<std::string>& words,
                                std::string_view typed) {
  if (typed.empty() || key.starts_with(typed)) return 0;
  for (const std::string& word : words) {
    if (word.starts_with(typed)) return 1;
  }
  if (key.find(typed) != std::string_view::npos) return 2;
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(CompletionKind kind) { return kind == CompletionKind::column ? "column" : "value"; }

std::string_view rawValue(CompletionVia via) {
  switch (via) {
    case CompletionVia::tab: return "tab";
    case CompletionVia::return_: return "return";
    case CompletionVia::commandReturn: return "command_return";
    case CompletionVia::click: return "click";
  }
  return "click";
}

std::string_view completionTypeMark(ColumnType type) {
  switch (type) {
    case ColumnType::number: return "123";
    case ColumnType::date: return "date";
    case ColumnType::boolean: return "yes/no";
    case ColumnType::text:
    case ColumnType::empty: return "abc";
  }
  return "abc";
}

std::string completionMatchKey(std::string_view text) {
  std::string key;
  forEachMatchRun(text, [&](std::string_view run) { key += run; });
  return key;
}

std::vector<std::string> completionMatchWords(std::string_view text) {
  std::vector<std::string> words;
  forEachMatchRun(text, [&](std::string_view run) { words.emplace_back(run); });
  return words;
}

std::optional<int> completionMatchClass(std::string_view text, std::string_view key) {
  return matchClassOf(completionMatchKey(text), completionMatchWords(text), key);
}

std::string completionHead(std::string_view title) {
  const std::string valid = isValidUTF8(title) ? std::string(title) : repairedUTF8(title);
  icu::UnicodeString upper = icu::UnicodeString::fromUTF8(valid);
  // The root locale keeps the result independent of the user's language: "i" becomes "I" even
  // under Turkish settings.
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out;
}

std::string quotedValue(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    out += c;
    // O'Hare becomes 'O''Hare', so the inner quote does not end the value.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

CompletionTitles::Prepared::Prepared(std::vector<std::string> titles) : names(std::move(titles)) {
  keys.reserve(names.names().size());
  words.reserve(names.names().size());
  // `titles` was moved into `names`, so the loop reads them from there; keys and words share its
  // indexes.
  for (const std::string& title : names.names()) {
    keys.push_back(completionMatchKey(title));
    words.push_back(completionMatchWords(title));
  }
}

std::optional<int> CompletionTitles::Prepared::matchClass(size_t i, std::string_view key) const {
  return matchClassOf(keys[i], words[i], key);
}

const CompletionTitles::Prepared& CompletionTitles::prepare(std::vector<std::string> titles) {
  // Different titles rebuild everything in place, which ends the life of a reference returned
  // earlier.
  if (!prepared_ || prepared_->names.names() != titles) prepared_.emplace(std::move(titles));
  return *prepared_;
}

}  // namespace tsr
