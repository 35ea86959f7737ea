/*
 * Searches text by comparing sequences of small codes instead of running ICU's collation search on
 * each text. codesOf derives up to three codes per character from the collation's table, checks
 * them against the collator, and shares the result per locale. make encodes the needle with them;
 * finds encodes each text the same way and looks for the needle's codes in it. A character without
 * usable codes gives an empty answer from either, leaving the decision to the caller. The caller
 * also passes the buffers, so they can be reused between texts.
 */
#include "core/view/weight_search.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/usearch.h>
#include <unicode/unistr.h>

namespace tsr::ViewEngine {
namespace {

std::string utf8(uint32_t scalar) {
  std::string text;
  return icu::UnicodeString(static_cast<UChar32>(scalar)).toUTF8String(text);
}

// Whether StringSearch finds `scalar` at the end of it followed by the
// ignorable character: whether its match takes that character in.
bool takesIgnorable(icu::RuleBasedCollator* rules, uint32_t scalar, uint32_t ignorable) {
  const icu::UnicodeString pattern(static_cast<UChar32>(scalar));
  const icu::UnicodeString text = pattern + icu::UnicodeString(static_cast<UChar32>(ignorable));
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(pattern, text, rules, nullptr, status);
  if (U_FAILURE(status)) return false;
  // The text is the pattern plus one character, so a match reaches the end of the text only by
  // covering that character. A failed search counts as not taking it in.
  const int32_t at = search.last(status);
  return U_SUCCESS(status) && at != USEARCH_DONE && at + search.getMatchedLength() == text.length();
}

}  // namespace

std::shared_ptr<const WeightSearch::Codes> WeightSearch::codesOf(const TextCollation& collation) {
  const TextCollation::Table* table = collation.table();
  if (!table) return nullptr;
  // Built once per locale, whose table is always the same: the probing
  // compares every character of it.
  static std::mutex lock;
  // Allocated and not freed, so no destructor runs at exit while another thread may still be
  // reading it.
  static auto* built = new std::unordered_map<std::string, std::shared_ptr<const Codes>>();
  const std::string locale = collation.locale().getName();
  {
    // Held for the lookup and the final insert but not for the probing. Two threads may therefore
    // build the same locale at once; emplace keeps the first result and both return that one.
    std::lock_guard guard(lock);
    if (auto found = built->find(locale); found != built->end()) return found->second;
  }
  constexpr uint32_t kOneByte = TextCollation::kOneByte;
  // The ASCII character that stands for each one-byte weight.
  std::array<int, 256> ascii;
  ascii.fill(-1);
  // Runs downwards so that the lowest character with a weight is written last and stays: if A
  // (0x41) and a (0x61) share a weight, A stands for it.
  for (uint32_t c = 0x7E; c >= 0x20; --c) {
    const uint32_t entry = (*table)[c];
    if (entry >= kOneByte && entry < 2 * kOneByte) ascii[entry & 0xFF] = static_cast<int>(c);
  }
  auto codes = std::make_shared<Codes>(TextCollation::kTableSize);
  // Characters with a code of their own, by table entry: the first member
  // of each group the locale holds equal.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> own;
  // Weights fill 0 to 255, so codes from 256 up cannot collide with them, and 0 is free to mean
  // "no group found" below.
  uint16_t nextOwn = 256;
  for (uint32_t scalar = 0; scalar < TextCollation::kTableSize; ++scalar) {
    const uint32_t entry = (*table)[scalar];
    Entry& e = (*codes)[scalar];
    if (entry == TextCollation::kIgnorable) {
      e.count = 0;
      continue;
    }
    if (entry < kOneByte) continue;
    // The quotient is the number of weights, and weight i lies in byte i from the low end: with n
    // = 2, bits 0 to 7 hold the first and bits 8 to 15 the second.
    const uint32_t n = entry / kOneByte;
    if (n > 3) continue;
    const std::string text = utf8(scalar);
    std::string standsFor;
    bool known = true;
    for (uint32_t i = 0; i < n; ++i) {
      const int c = ascii[(entry >> (8 * i)) & 0xFF];
      if (c < 0) known = false;
      else standsFor += static_cast<char>(c);
    }
    // Equal weights alone do not prove equality, so the collator is asked as well. A character
    // with the weights of "SS" that also compares equal to "SS" gets the two codes of that text
    // and matches it.
    if (known && collation.compare(text, standsFor) == 0) {
      e.count = static_cast<uint8_t>(n);
      for (uint32_t i = 0; i < n; ++i) e.codes[i] = static_cast<uint16_t>((entry >> (8 * i)) & 0xFF);
      continue;
    }
    // An expansion that is not its letters: left to StringSearch.
    if (n != 1) continue;
    // Characters may share an entry and still differ for the collator, so each entry holds groups.
    // Comparing with a group's first member is enough, as the members are all equal to it.
    auto& groups = own[entry];
    uint16_t code = 0;
    for (const auto& [member, memberCode] : groups) {
      if (collation.compare(text, utf8(member)) == 0) {
        code = memberCode;
        break;
      }
    }
    if (code == 0) {
      code = nextOwn++;
      groups.emplace_back(scalar, code);
    }
    e.count = 1;
    e.codes[0] = code;
  }
  // Which characters' matches take a following ignorable in, asked of
  // StringSearch itself: it depends on how the collator expands them.
  const auto ignorable = std::find(table->begin(), table->end(), TextCollation::kIgnorable);
  std::unique_ptr<icu::Collator> collator = collation.cloneCollator();
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
  if (ignorable != table->end() && rules) {
    const auto with = static_cast<uint32_t>(ignorable - table->begin());
    for (uint32_t scalar = 0; scalar < TextCollation::kTableSize; ++scalar) {
      Entry& e = (*codes)[scalar];
      if (e.count != kOutside && e.count > 0) e.takesIgnorable = takesIgnorable(rules, scalar, with);
    }
  }
  std::lock_guard guard(lock);
  return built->emplace(locale, std::move(codes)).first->second;
}

std::optional<WeightSearch> WeightSearch::make(const TextCollation& collation, std::string_view needle) {
  auto codes = codesOf(collation);
  if (!codes) return std::nullopt;
  WeightSearch search(std::move(codes), {});
  Buffers buffers;
  Ends ends;
  // An empty needle, or one of ignorable characters alone, leaves no codes and is refused here.
  // finds relies on this when it reads needle_[0].
  if (!search.encode(needle, buffers, ends) || buffers.codes.empty()) return std::nullopt;
  search.needle_ = std::move(buffers.codes);
  const Codes& table = *search.codes_;
  // True when some needle code belongs to no printable ASCII character; finds can then reject
  // printable ASCII text without encoding it.
  search.beyondASCII_ = std::any_of(search.needle_.begin(), search.needle_.end(), [&](uint16_t code) {
    for (uint32_t c = 0x20; c < 0x7F; ++c)
      if (table[c].count == 1 && table[c].codes[0] == code) return false;
    return true;
  });
  return search;
}

// On false the buffers hold only the part encoded so far, so a caller must not search them.
bool WeightSearch::encode(std::string_view text, Buffers& buffers, Ends& ends) const {
  buffers.codes.clear();
  buffers.startsCharacter.clear();
  ends = Ends{};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t count = text.size();
  const Codes& codes = *codes_;
  for (size_t at = 0; at < count;) {
    const bool first = at == 0;
    uint32_t scalar = bytes[at];
    if (scalar < 0x80) {
      ++at;
    } else {
      // Only two-byte sequences reach the table's last scalar value.
      if (scalar < 0xC2 || scalar > 0xDF || at + 1 >= count || (bytes[at + 1] & 0xC0) != 0x80) return false;
      // Five bits of the first byte, then six of the second: C3 A9 gives 3 shifted left by six,
      // plus 0x29, which is 0xE9.
      scalar = ((scalar & 0x1F) << 6) | (bytes[at + 1] & 0x3F);
      at += 2;
      if (scalar >= codes.size()) return false;
    }
    const Entry& e = codes[scalar];
    if (e.count == kOutside) return false;
    if (e.count == 0) {
      ends.firstIgnorable = ends.firstIgnorable || first;
      ++ends.trailingIgnorables;
      continue;
    }
    // A character with codes ends a run of ignorables, so the count left at the end covers only
    // those after the last such character.
    ends.trailingIgnorables = 0;
    ends.lastTakesIgnorable = e.takesIgnorable;
    for (uint8_t k = 0; k < e.count; ++k) {
      buffers.codes.push_back(e.codes[k]);
      buffers.startsCharacter.push_back(k == 0);
    }
  }
  return true;
}

std::optional<bool> WeightSearch::finds(std::string_view text, Comparison comparison, Buffers& buffers) const {
  if (beyondASCII_ && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return false;
  }
  Ends ends;
  if (!encode(text, buffers, ends)) return std::nullopt;
  const std::vector<uint16_t>& codes = buffers.codes;
  const std::vector<uint8_t>& starts = buffers.startsCharacter;
  const size_t n = codes.size();
  const size_t m = needle_.size();
  // Also keeps the unsigned n - m below from wrapping around.
  if (m > n) return false;
  // A match must start at a character's first code and end where the next character starts. In a
  // character encoded as S S, the needle S therefore finds nothing.
  auto matchesAt = [&](size_t p) {
    return starts[p] && (p + m == n || starts[p + m]) &&
           std::equal(needle_.begin(), needle_.end(), codes.begin() + static_cast<std::ptrdiff_t>(p));
  };
  switch (comparison) {
    // An ignorable at the very start of the text rules out a match there, even when the codes
    // agree.
    case Comparison::startsWith: return !ends.firstIgnorable && matchesAt(0);
    case Comparison::endsWith:
      // One ignorable after the last character is accepted if that character's match takes it in;
      // two or more rule the match out.
      return (ends.trailingIgnorables == 0 || (ends.trailingIgnorables == 1 && ends.lastTakesIgnorable)) &&
             matchesAt(n - m);
    default: break;
  }
  // Any other comparison is answered as a search at every position. The first code is tested
  // before the full check, to pass over positions that cannot match.
  for (size_t p = 0; p + m <= n; ++p)
    if (codes[p] == needle_[0] && matchesAt(p)) return true;
  return false;
}

}  // namespace tsr::ViewEngine
