#include "core/view/text_collation.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/utf8.h>

#include "core/csv/dialect.h"

namespace tsr {
namespace {

constexpr uint32_t kFirstExtended = 0xA0;
constexpr uint32_t kLastScalar = TextCollation::kTableSize - 1;  // U+024F

struct CacheEntry {
  std::shared_ptr<const icu::Collator> collator;
  std::shared_ptr<const TextCollation::Table> table;  // null: no table
};

std::mutex& cacheLock() {
  static std::mutex lock;
  return lock;
}

// Entries are never removed, so a found entry's pointers stay good.
std::unordered_map<std::string, CacheEntry>& cache() {
  static auto* entries = new std::unordered_map<std::string, CacheEntry>();
  return *entries;
}

// Secondary strength ignores case and keeps accents. en_US_POSIX's tailoring
// orders upper case before lower case at the primary level, which no
// case-insensitive comparison can hold, so it compares as the root does.
std::shared_ptr<const icu::Collator> makeCollator(const icu::Locale& locale) {
  const bool posix = std::strcmp(locale.getVariant(), "POSIX") == 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(posix ? icu::Locale::getRoot() : locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (!collator) return nullptr;
  collator->setStrength(icu::Collator::SECONDARY);
  status = U_ZERO_ERROR;
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  return collator;
}

int compareWith(const icu::Collator* collator, std::string_view x, std::string_view y) {
  if (!collator) return x < y ? -1 : (x == y ? 0 : 1);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collator->compareUTF8(
      icu::StringPiece(x.data(), static_cast<int32_t>(x.size())),
      icu::StringPiece(y.data(), static_cast<int32_t>(y.size())), status);
  return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

std::string utf8(uint32_t scalar) {
  char bytes[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, scalar);
  return std::string(bytes, static_cast<size_t>(length));
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The check run's generator: a fixed LCG so that a seed names one run.
struct CheckRandom {
  uint64_t state;
  explicit CheckRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL) {}
  uint64_t draw() {
    state = state * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
    return state >> 33;
  }
};

std::string randomText(uint64_t length, const std::vector<std::string>& pool, CheckRandom& random) {
  std::string text;
  for (uint64_t i = 0; i < length; ++i) text += pool[random.draw() % pool.size()];
  return text;
}

// Where a character of U+00A0..U+024F carries its weights: at an ASCII
// group's weight, or at a weight of its own just before ASCII group `gap`.
struct Element {
  bool ascii;
  uint32_t number;  // the ASCII group, or the gap
  bool operator==(const Element&) const = default;
};

}  // namespace

TextCollation::TextCollation(const icu::Locale& locale) : locale_(locale) {
  const std::string identifier = locale.getName();
  {
    std::lock_guard guard(cacheLock());
    auto found = cache().find(identifier);
    if (found != cache().end()) {
      collator_ = found->second.collator;
      table_ = found->second.table;
      return;
    }
  }
  // Many comparisons: built without the lock. Two first uses may both build;
  // the build is deterministic, so either store is the same table.
  CacheEntry entry;
  entry.collator = makeCollator(locale);
  const icu::Collator* collator = entry.collator.get();
  std::optional<std::vector<uint32_t>> stands =
      collator ? Builder::contractionStands(*collator) : std::vector<uint32_t>{};
  if (stands) {
    Builder builder([collator](std::string_view x, std::string_view y) { return compareWith(collator, x, y); },
                    std::move(*stands));
    if (auto built = builder.build()) entry.table = std::make_shared<const Table>(std::move(*built));
  }
  {
    std::lock_guard guard(cacheLock());
    cache()[identifier] = entry;
  }
  collator_ = entry.collator;
  table_ = entry.table;
}

int TextCollation::key(const uint8_t* bytes, size_t count, bool windows1252,
                       std::vector<uint8_t>& into) const {
  if (!table_) return -1;
  return key(*table_, bytes, count, windows1252, into);
}

int TextCollation::key(const Table& table, const uint8_t* bytes, size_t count, bool windows1252,
                       std::vector<uint8_t>& into) {
  bool ascii = true;
  size_t at = 0;
  while (at < count) {
    uint32_t scalar = bytes[at];
    if (scalar < 0x80) {
      ++at;
    } else {
      ascii = false;
      if (windows1252) {
        if (scalar < 0xA0) scalar = Dialect::Encoding::windows1252Table[scalar - 0x80];
        ++at;
      } else {
        // Only two-byte sequences can reach U+024F.
        if (scalar < 0xC2 || scalar > 0xDF || at + 1 >= count || (bytes[at + 1] & 0xC0) != 0x80)
          return -1;
        scalar = ((scalar & 0x1F) << 6) | (bytes[at + 1] & 0x3F);
        at += 2;
      }
      if (scalar > kLastScalar) return -1;
    }
    const uint32_t entry = table[scalar];
    if (entry == kIgnorable) continue;
    if (entry < kOneByte) return -1;
    into.push_back(static_cast<uint8_t>(entry));
    if (entry >= 2 * kOneByte) into.push_back(static_cast<uint8_t>(entry >> 8));
    if (entry >= 3 * kOneByte) into.push_back(static_cast<uint8_t>(entry >> 16));
  }
  return ascii ? 1 : 0;
}

int TextCollation::compareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t common = std::min(a.size(), b.size());
  const int bytes = common ? std::memcmp(a.data(), b.data(), common) : 0;
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::unique_ptr<icu::Collator> TextCollation::cloneCollator() const {
  return collator_ ? std::unique_ptr<icu::Collator>(collator_->clone()) : nullptr;
}

int TextCollation::compare(std::string_view x, std::string_view y) const {
  return compareWith(collator_.get(), x, y);
}

std::optional<std::vector<uint32_t>> TextCollation::Builder::contractionStands(const icu::Collator& collator) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet contractions;
  ucol_getContractionsAndExpansions(collator.toUCollator(), contractions.toUSet(), nullptr, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::set<uint32_t> stands;
  icu::UnicodeSetIterator it(contractions);
  while (it.next()) {
    if (!it.isString()) continue;
    const icu::UnicodeString& text = it.getString();
    std::vector<uint32_t> scalars;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
      scalars.push_back(static_cast<uint32_t>(text.char32At(at)));
    }
    // A character past the table already keeps such texts keyless.
    const auto inTable = [](uint32_t c) { return c <= kLastScalar; };
    if (scalars.empty() || !std::all_of(scalars.begin(), scalars.end(), inTable)) continue;
    if (std::any_of(scalars.begin(), scalars.end(), [&](uint32_t c) { return stands.count(c) > 0; })) continue;
    const auto pick = [&](auto&& fits) { return std::find_if(scalars.begin(), scalars.end(), fits); };
    auto chosen = pick([](uint32_t c) { return c >= 0x80; });
    if (chosen == scalars.end()) {
      chosen = pick([](uint32_t c) { return !std::isalpha(static_cast<int>(c)); });
    }
    stands.insert(chosen == scalars.end() ? scalars.back() : *chosen);
  }
  return std::vector<uint32_t>(stands.begin(), stands.end());
}

void TextCollation::Builder::leaveOut(Table& table) const {
  for (uint32_t scalar : leftOut_) {
    if (scalar < table.size()) table[scalar] = 0;
  }
}

TextCollation::Table TextCollation::Builder::table(const std::vector<std::vector<uint32_t>>& groups,
                                                   const std::vector<uint32_t>& weights) {
  Table table(kTableSize, 0);
  for (size_t group = 0; group < groups.size(); ++group)
    for (uint32_t member : groups[group]) table[member] = weights[group] | kOneByte;
  return table;
}

std::optional<std::pair<std::string, std::string>> TextCollation::Builder::check(
    const Table& table, uint64_t seed) const {
  std::vector<std::string> pool;
  for (uint32_t scalar = 0x20; scalar <= kLastScalar; ++scalar)
    if (table[scalar] != 0 && table[scalar] != kIgnorable) pool.push_back(utf8(scalar));
  if (pool.empty()) return std::nullopt;

  CheckRandom random(seed);
  std::vector<uint8_t> key1, key2;
  for (int run = 0; run < 3000; ++run) {
    const std::string prefix = randomText(random.draw() % 5, pool, random);
    const std::string s1 = prefix + randomText((random.draw() & 3) + 1, pool, random);
    const std::string s2 = prefix + randomText((random.draw() & 3) + 1, pool, random);
    key1.clear();
    key2.clear();
    if (key(table, reinterpret_cast<const uint8_t*>(s1.data()), s1.size(), false, key1) < 0) continue;
    if (key(table, reinterpret_cast<const uint8_t*>(s2.data()), s2.size(), false, key2) < 0) continue;
    const int byKeys = compareKeys(key1, key2);
    if (byKeys != 0 && byKeys != cmp_(s1, s2)) return std::make_pair(s1, s2);
  }
  return std::nullopt;
}

std::optional<TextCollation::Table> TextCollation::Builder::build() const {
  const auto& cmp = cmp_;

  // A. The printable ASCII characters, sorted stably into groups of equals.
  std::vector<uint32_t> sorted;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) {
    const std::string text = utf8(c);
    if (cmp(text, "") == 0) return std::nullopt;
    size_t lo = 0, hi = sorted.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (cmp(utf8(sorted[mid]), text) == 1) hi = mid;
      else lo = mid + 1;
    }
    sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(lo), c);
  }
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t c : sorted) {
    if (!groups.empty() && cmp(utf8(groups.back().front()), utf8(c)) == 0) groups.back().push_back(c);
    else groups.push_back({c});
  }
  const uint32_t groupCount = static_cast<uint32_t>(groups.size());
  std::vector<std::string> rep;
  for (const auto& group : groups) rep.push_back(utf8(group.front()));
  const std::string bottom = rep.front();
  // The probes' upper bound: the heaviest character of the range, three
  // times. An ASCII one would not bound a character whose later weight is
  // heavier than every ASCII letter (et: U+01F2 after a retailored z).
  std::string heaviest = rep.back();
  for (uint32_t scalar = kFirstExtended; scalar <= kLastScalar; ++scalar) {
    if (std::find(leftOut_.begin(), leftOut_.end(), scalar) != leftOut_.end()) continue;
    const std::string s = utf8(scalar);
    if (cmp(s, "") != 0 && cmp(s, heaviest) == 1) heaviest = s;
  }
  const std::string top = repeated(heaviest, 3);
  for (uint32_t i = 1; i < groupCount; ++i)
    if (cmp(rep[i - 1] + top, rep[i] + bottom) != -1) return std::nullopt;

  // B. A letter followed by another sorts after the letter alone and before
  // anything heavier in its place: no two letters make a unit of their own.
  for (char x = 'a'; x <= 'z'; ++x) {
    for (char y = 'a'; y <= 'z'; ++y) {
      const std::string xs(1, x), pair = xs + y;
      if (cmp(pair, xs) != 1) return std::nullopt;
      if (std::string(1, y) != rep.back() && cmp(pair, xs + top) != -1) return std::nullopt;
    }
  }

  // C. Place U+00A0..U+024F by probing against the ASCII groups.
  std::set<uint32_t> ignorables;
  std::map<uint32_t, std::vector<Element>> placements;
  for (uint32_t scalar = kFirstExtended; scalar <= kLastScalar; ++scalar) {
    const std::string s = utf8(scalar);
    if (cmp(s, "") == 0) {
      ignorables.insert(scalar);
      continue;
    }
    std::string prefix;
    std::vector<Element> elements;
    bool placed = false;
    for (;;) {
      uint32_t lo = 0, hi = groupCount;
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (cmp(s + bottom, prefix + rep[mid] + top) == 1) lo = mid + 1;
        else hi = mid;
      }
      const uint32_t o = lo;
      if (o < groupCount && cmp(s + top, prefix + rep[o] + bottom) == 1) {
        elements.push_back({true, o});
        prefix += rep[o];
        if (cmp(s + bottom, prefix + bottom + top) == 1) {
          if (elements.size() == 3) break;
          continue;
        }
        placed = true;
        break;
      }
      if (prefix.empty()) {
        elements = {{false, o}};
        placed = true;
      }
      break;
    }
    if (!placed) continue;
    if (!elements.front().ascii) {
      placements[scalar] = elements;
    } else if (cmp(s + bottom, prefix + top) == -1 && cmp(s + top, prefix + bottom) == 1 &&
               cmp(s + bottom, prefix) == 1) {
      placements[scalar] = elements;
    }
  }

  // D. Characters with weights of their own form groups inside their gap.
  // A character one weight cannot stand for (haw: U+0152 weighs as two
  // letters where U+00BA weighs as one) shares no group: it is left out.
  std::map<uint32_t, std::vector<std::vector<uint32_t>>> gaps;
  std::vector<uint32_t> unheld;
  for (const auto& [scalar, elements] : placements) {
    if (elements.front().ascii) continue;
    const std::string s = utf8(scalar);
    auto& gapGroups = gaps[elements.front().number];
    bool taken = false;
    for (size_t i = 0; i < gapGroups.size() && !taken; ++i) {
      const std::string t = utf8(gapGroups[i].front());
      if (cmp(s + bottom, t + top) == 1) continue;
      if (cmp(s + top, t + bottom) == -1) {
        gapGroups.insert(gapGroups.begin() + static_cast<std::ptrdiff_t>(i), {scalar});
      } else if (cmp(s, t + bottom) == -1 && cmp(t, s + bottom) == -1) {
        gapGroups[i].push_back(scalar);
      } else {
        unheld.push_back(scalar);
      }
      taken = true;
    }
    if (!taken) gapGroups.push_back({scalar});
  }
  for (uint32_t scalar : unheld) placements.erase(scalar);

  // E. Weights in the locale's order, gap groups just below their ASCII group.
  uint32_t k = 0;
  std::vector<uint32_t> asciiWeights(groupCount, 0);
  std::map<uint32_t, uint32_t> ownWeights;
  for (uint32_t gap = 0; gap <= groupCount; ++gap) {
    for (const auto& group : gaps[gap]) {
      ++k;
      for (uint32_t member : group) ownWeights[member] = k;
    }
    if (gap < groupCount) asciiWeights[gap] = ++k;
  }

  if (k <= 254) {
    // F. The full table.
    Table table(kTableSize, 0);
    for (uint32_t g = 0; g < groupCount; ++g)
      for (uint32_t member : groups[g]) table[member] = asciiWeights[g] | kOneByte;
    for (uint32_t scalar : ignorables) table[scalar] = kIgnorable;
    for (const auto& [scalar, elements] : placements) {
      uint32_t entry = static_cast<uint32_t>(elements.size()) * kOneByte;
      for (size_t i = 0; i < elements.size(); ++i) {
        const uint32_t weight =
            elements[i].ascii ? asciiWeights[elements[i].number] : ownWeights[scalar];
        entry |= weight << (8 * i);
      }
      table[scalar] = entry;
    }
    leaveOut(table);

    // G. Check runs; a failing pair takes its extended characters out.
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      auto pair = check(table, seed);
      if (!pair) return table;
      bool removed = false;
      for (const std::string* text : {&pair->first, &pair->second}) {
        int32_t at = 0;
        const int32_t length = static_cast<int32_t>(text->size());
        while (at < length) {
          UChar32 c;
          U8_NEXT(text->data(), at, length, c);
          if (c >= 0x80 && c <= static_cast<UChar32>(kLastScalar)) {
            table[static_cast<uint32_t>(c)] = 0;
            removed = true;
          }
        }
      }
      if (!removed) break;
    }
  }

  // H. ASCII alone. Step E's weights would pass 255 when many gap groups
  // came first, and a key byte keeps only the low eight bits; step A proved
  // the groups' order, so they are numbered 1..G here instead.
  std::vector<uint32_t> weights(groupCount);
  for (uint32_t g = 0; g < groupCount; ++g) weights[g] = g + 1;
  Table asciiOnly = table(groups, weights);
  leaveOut(asciiOnly);
  if (!check(asciiOnly, 99)) return asciiOnly;
  return std::nullopt;
}

}  // namespace tsr
