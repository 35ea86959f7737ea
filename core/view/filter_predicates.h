#pragma once

// A filter made into a row test that many chunk tasks run at once, and the
// pass of one test over one chunk of rows. A number, date or boolean column
// is tested on its precomputed keys; a text column, a values filter, the
// searches and an operand that does not read as the column's type test the
// cell's text, ignoring letter case in the locale's order (accents count).
// All-ASCII cells against an all-ASCII needle are compared byte by byte;
// the searches of other cells go by the locale's weights where its table
// holds every character of the cell and the needle (WeightSearch).
//
// The text path needs a searcher of its own per thread (ICU's StringSearch
// keeps state), so each chunk makes one `TextTest::Scratch`; the test itself
// is read-only once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <unicode/coll.h>
#include <unicode/stsearch.h>

#include "core/csv/csv_table.h"
#include "core/drafts/axis.h"
#include "core/view/cell_text.h"
#include "core/view/column_data.h"
#include "core/view/filter.h"
#include "core/view/text_collation.h"
#include "core/view/view_engine.h"
#include "core/view/weight_search.h"

namespace tsr::ViewEngine {

// A predicate on a row's key that holds only its constants. A value is a
// key that is not a NaN (infinities are values).
struct KeyPredicate {
  enum class Kind {
    always,     // every row
    never,      // no row
    blank,      // a NaN other than the misfit key
    notBlank,   // a value or the misfit key
    within,     // a value with low <= x <= high
    outside,    // a NaN, or x < low, or x > high
    below,      // a value with x < low
    atMost,     // a value with x <= high
    above,      // a value with x > high
    atLeast,    // a value with x >= low
  };
  Kind kind = Kind::never;
  double low = 0;
  double high = 0;

  bool operator()(double x) const {
    switch (kind) {
      case Kind::always: return true;
      case Kind::never: return false;
      case Kind::blank: return x != x && !ColumnData::isMisfitKey(x);
      case Kind::notBlank: return x == x || ColumnData::isMisfitKey(x);
      case Kind::within: return low <= x && x <= high;
      case Kind::outside: return !(low <= x && x <= high);
      case Kind::below: return x < low;
      case Kind::atMost: return x <= high;
      case Kind::above: return x > high;
      case Kind::atLeast: return x >= low;
    }
    return false;
  }
};

class TextTest {
 public:
  // What one thread needs to run the test: the collator's search over the
  // needle, made on first use, and buffers reused from cell to cell.
  class Scratch {
   public:
    Scratch() = default;
    Scratch(Scratch&&) = default;
    Scratch& operator=(Scratch&&) = default;

   private:
    friend class TextTest;
    // The answer of the slow path for a text seen before: a column's cells
    // repeat, and the test is a function of the text alone.
    template <class Compute>
    bool remembered(std::string_view text, Compute&& compute) {
      if (auto found = memo_.find(text); found != memo_.end()) return found->second;
      const bool answer = compute();
      if (memo_.size() < kMemoLimit) memo_.emplace(std::string(text), answer);
      return answer;
    }
    static constexpr size_t kMemoLimit = 4096;

    std::unique_ptr<icu::Collator> collator_;
    std::unique_ptr<icu::StringSearch> search_;
    bool searchFailed_ = false;
    std::string text_;
    std::string canonical_;
    WeightSearch::Buffers weights_;
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> memo_;
  };

  // Absent for a values filter.
  std::optional<Comparison> comparison;
  // The values filter's texts in their canonical (NFC) forms; absent for a
  // condition.
  std::optional<TextSet> values;
  std::string needle;  // empty for a values filter
  std::string second;  // empty without one
  // The needle's bytes with A-Z made small, when it is all ASCII (an empty
  // needle gives an empty list).
  std::optional<std::vector<uint8_t>> asciiNeedle;
  // The searches by the locale's weights, where the needle allows them.
  std::optional<WeightSearch> weightSearch;
  TextCollation collation;

  TextTest(const Filter& filter, const TextCollation& collation);

  // Whether the cell passes. `edited`: the bytes are an edited text (UTF-8
  // whatever the table's encoding), else a raw field of the table.
  bool matches(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited,
               Scratch& scratch) const;
  bool matches(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited = false) const;

  // Equality, and the three searches, of a cell that is not blank.
  bool equals(const uint8_t* bytes, int64_t count, const CSVTable& table, bool edited,
              Scratch& scratch) const;
  bool finds(const uint8_t* bytes, int64_t count, Comparison comparison, const CSVTable& table,
             bool edited, Scratch& scratch) const;
  // The locale's equality of a decoded cell text with the needle: what
  // equality is for a cell that is not all ASCII, or for a needle that is not.
  bool sameText(std::string_view text) const { return collation.compare(text, needle) == 0; }

 private:
  bool searchText(std::string_view text, Comparison comparison, Scratch& scratch) const;
  bool slowMatch(std::string_view text, Scratch& scratch) const;
};

struct Test {
  std::variant<KeyPredicate, TextTest> form;

  const KeyPredicate* keyed() const { return std::get_if<KeyPredicate>(&form); }
  const TextTest* text() const { return std::get_if<TextTest>(&form); }
};

// The operand read as a range of keys of the column's type (a date without
// a time stands for its whole day), or none when it does not read so.
// `order` reads day/month dates when the column data has no order.
std::optional<std::pair<double, double>> operandRange(const std::string& operand, const ColumnData& data,
                                                      DateOrder order);

// The test of a filter on a column of this data; `dayMonth` is the fallback
// date order (the locale's).
Test makeTest(const Filter& filter, const ColumnData& data, DateOrder dayMonth,
              const TextCollation& collation);

// The cell visitor of a text test: appends the row when the cell passes;
// always goes on.
bool keepIfMatches(int64_t row, const uint8_t* bytes, int64_t count, bool edited, const TextTest& test,
                   const CSVTable& table, TextTest::Scratch& scratch, std::vector<uint32_t>& kept);

// The rows of positions lower ..< upper (entries of `rows` when given, else
// the rows themselves) that pass the test, in that order. A keyed test reads
// the column's keys (blank past their end); a text test walks the cells of
// the column's lookup (edits, base column, row sources). Synchronous: the
// body of one chunk.
std::vector<uint32_t> filterChunk(Chunk range, const std::vector<uint32_t>* rows, const Test& test,
                                  const ColumnData& data, const CSVTable& table, const Edits& edits,
                                  std::optional<int64_t> baseColumn, const std::optional<Axis>& sources);

}  // namespace tsr::ViewEngine
