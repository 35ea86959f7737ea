#pragma once

// Byte sort keys in a locale's case-insensitive text order. Once per locale
// and process a weight table for U+0000..U+024F is probed out of the locale's
// collator and accepted only after randomized check runs; a text whose every
// character the table covers gets a key, and two keys that differ compare as
// the collator compares their texts. Equal keys are ties the callers break
// (case, accents below base letters). Every other text has no key and is
// compared with `compare`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace tsr {

class TextCollation {
 public:
  // Entry of a scalar value 0..591: 0 not covered; kIgnorable adds nothing;
  // otherwise n * kOneByte + b0 + b1 * 0x100 + b2 * 0x10000, n = 1..3 key bytes.
  using Table = std::vector<uint32_t>;
  static constexpr size_t kTableSize = 592;
  static constexpr uint32_t kIgnorable = 0x40000000;
  static constexpr uint32_t kOneByte = 0x1000000;

  // -1, 0 or 1: how x compares with y, case ignored.
  using Comparison = std::function<int(std::string_view x, std::string_view y)>;

  // From the process-wide cache, or built (outside the cache's lock) and
  // stored. Never fails; the table may be absent.
  explicit TextCollation(const icu::Locale& locale);

  const icu::Locale& locale() const { return locale_; }
  // Null when the locale has no table: every key call then answers -1.
  const Table* table() const { return table_.get(); }

  // Appends the key of the bytes to `into` (the caller empties it first).
  // 1: a key, every byte below 0x80; 0: a key; -1: no key, and whatever was
  // appended is to be ignored. `windows1252` reads every byte as one
  // character of that code page; otherwise the bytes are UTF-8.
  int key(const uint8_t* bytes, size_t count, bool windows1252, std::vector<uint8_t>& into) const;
  static int key(const Table& table, const uint8_t* bytes, size_t count, bool windows1252,
                 std::vector<uint8_t>& into);

  // Unsigned byte order, a prefix first: -1, 0 or 1.
  static int compareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);

  // The locale's comparison of two UTF-8 texts (accents count, case does
  // not): -1, 0 or 1. Safe from any thread.
  int compare(std::string_view x, std::string_view y) const;

  // A collator of this collation's own (ICU's searches keep state in
  // theirs); null when the locale has none and texts compare by bytes.
  std::unique_ptr<icu::Collator> cloneCollator() const;

  // Probes a comparison for a weight table. Exposed so that the probing can
  // be exercised with comparisons made up for the purpose.
  class Builder {
   public:
    // `leftOut` stay out of every table built: a per-character weight cannot
    // hold a sequence the comparison weighs as one unit (a contraction), so
    // a text holding one must get no key.
    explicit Builder(Comparison cmp, std::vector<uint32_t> leftOut = {})
        : cmp_(std::move(cmp)), leftOut_(std::move(leftOut)) {}

    // The checked table, or none when the comparison cannot be held by one.
    std::optional<Table> build() const;
    // A pair of texts whose keys (both present, not equal) disagree with the
    // comparison, or none.
    std::optional<std::pair<std::string, std::string>> check(const Table& table,
                                                             uint64_t seed) const;
    // A table holding only the ASCII groups, each member at its group's weight.
    static Table table(const std::vector<std::vector<uint32_t>>& groups,
                       const std::vector<uint32_t>& weights);

    // One character of each of the collator's contractions (prefix rules
    // included) made only of U+0000..U+024F: a text holding such a
    // contraction then holds a character the table leaves out. One outside
    // ASCII is taken first, then one that is no ASCII letter, else the last.
    // None when ICU cannot list them.
    static std::optional<std::vector<uint32_t>> contractionStands(const icu::Collator& collator);

   private:
    void leaveOut(Table& table) const;

    Comparison cmp_;
    std::vector<uint32_t> leftOut_;
  };

 private:
  icu::Locale locale_;
  std::shared_ptr<const icu::Collator> collator_;
  std::shared_ptr<const Table> table_;
};

}  // namespace tsr
