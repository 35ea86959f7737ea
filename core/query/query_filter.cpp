/*
 * Walks a query's test tree over the rows of a snapshot and returns the row numbers that pass, in
 * input order. Filtering::apply sends a node to leaf, all or any, which call apply again for their
 * members; a null row list means the whole snapshot at each level. An any that listColumn
 * recognises as an in list leaves this recursion: oneOf splits its members into key tests and text
 * tests, and inList judges each row against both in one pass, using KeyRanges and a OneOfChunk for
 * each chunk. The snapshot, collation and executor are shared by reference and only read, so
 * chunks can run in parallel.
 */
#include "core/query/query_filter.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/foundation/app_error.h"
#include "core/foundation/utf8.h"
#include "core/view/cell_text.h"
#include "core/view/filter_predicates.h"
#include "core/view/view_engine.h"

namespace tsr::QueryEngine {

// --- KeyRanges

KeyRanges::KeyRanges(std::vector<std::pair<double, double>> ranges) {
  // Written as a negated <= so that a range with a NaN end is dropped along with an inverted one.
  // A NaN left in would break the ordering that the sort needs.
  std::erase_if(ranges, [](const auto& r) { return !(r.first <= r.second); });
  std::sort(ranges.begin(), ranges.end());
  for (const auto& [low, high] : ranges) {
    // Ranges that overlap or only touch become one: [1, 3] and [3, 5] give [1, 5]. The max matters
    // for a range inside the previous one: [1, 9] then [2, 3] must stay [1, 9]. Afterwards the
    // ranges are disjoint and both lows_ and highs_ ascend, which the search in within relies on.
    if (!highs_.empty() && low <= highs_.back()) {
      highs_.back() = std::max(highs_.back(), high);
    } else {
      lows_.push_back(low);
      highs_.push_back(high);
    }
  }
  // With no range left, start_ stays empty. That is fine because min_ 1 and max_ 0 make contains
  // turn every key down before it reads a bucket.
  if (lows_.empty()) return;
  min_ = lows_.front();
  max_ = highs_.back();
  // About two buckets per range; a span that is one point or not finite
  // keeps a single bucket and searches all ranges.
  const double span = max_ - min_;
  const size_t wanted = std::min<size_t>(2 * lows_.size(), size_t{1} << 22);
  if (span > 0 && span < std::numeric_limits<double>::infinity() && wanted > 1) {
    scale_ = static_cast<double>(wanted) / span;
    // A very small span can push the quotient to infinity. Setting scale_ back to 0 makes the loop
    // below and contains agree on bucket 0.
    if (scale_ > 0 && scale_ < std::numeric_limits<double>::infinity()) buckets_ = wanted;
    else scale_ = 0;
  }
  // The bucket of a key is monotone in the key, so the first range whose
  // high reaches a key lies between start_[b] and start_[b + 1] of its bucket b.
  start_.assign(buckets_ + 1, static_cast<uint32_t>(highs_.size()));
  // Ranges [0, 1] and [7, 8] give 4 buckets over a span of 8, so scale_ is 0.5. High 1 falls in
  // bucket 0, and high 8 computes to 4 and is held to bucket 3, so start_ becomes 0, 1, 1, 1, 2.
  // The bucket formula must stay the same as the one in contains, or keys would be searched in the
  // wrong place.
  size_t filled = 0;
  for (size_t i = 0; i < highs_.size(); ++i) {
    size_t bucket = 0;
    if (scale_ > 0) {
      const double at = (highs_[i] - min_) * scale_;
      bucket = at < static_cast<double>(buckets_) ? static_cast<size_t>(at) : buckets_ - 1;
    }
    // filled only moves forward, so each entry is written once, by the first range whose high
    // reaches its bucket. Entries past the last high keep the range count set by assign.
    for (; filled <= bucket; ++filled) start_[filled] = static_cast<uint32_t>(i);
  }
}

// Needs a key within min_ and max_ and the bucket computed for it. With the ranges [0, 1] and [7,
// 8], key 7.5 is in bucket 3 and finds high 8, whose low 7 admits it; key 4 in bucket 2 finds the
// same range and fails on its low.
bool KeyRanges::within(size_t bucket, double key) const {
  const size_t from = start_[bucket];
  // The extra one takes in the range that start_[bucket + 1] names: its high lies in a later
  // bucket, yet its low may reach back to this key. The last entry of start_ is the range count,
  // hence the cap.
  const size_t to = std::min<size_t>(start_[bucket + 1] + size_t{1}, highs_.size());
  const auto at = std::lower_bound(highs_.begin() + static_cast<std::ptrdiff_t>(from),
                                   highs_.begin() + static_cast<std::ptrdiff_t>(to), key);
  // As the ranges are disjoint, the first one whose high reaches the key is the only one that can
  // hold it, so a single look at its low decides.
  return at != highs_.end() && lows_[static_cast<size_t>(at - highs_.begin())] <= key;
}

namespace {

using ViewEngine::Chunk;
using Rows = const std::vector<uint32_t>*;

bool cancelled() { return currentCancel().isCancelled(); }

bool allASCII(const uint8_t* bytes, int64_t count) { return skipASCII(bytes, 0, count) == count; }

constexpr uint8_t lowerASCII(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 0x20) : b; }

// A leaf of an in list: an equality, or is empty for an empty value.
const Filter* listMember(const Test& test) {
  const auto* f = std::get_if<Filter>(&test.node);
  if (!f) return nullptr;
  const auto* c = std::get_if<Filter::Condition>(&f->mode);
  // Any other comparison disqualifies the member, and with it the whole list, which then goes
  // through the general any.
  if (!c || (c->comparison != Comparison::equal && c->comparison != Comparison::isEmpty)) return nullptr;
  return f;
}

// The column of an any that is one in list, or none.
std::optional<int64_t> listColumn(const Test::Any& any) {
  // One member gains nothing from merging. The check also covers an empty any, so front() below is
  // valid.
  if (any.members.size() < 2) return std::nullopt;
  const Filter* first = listMember(any.members.front());
  if (!first) return std::nullopt;
  for (const Test& member : any.members) {
    const Filter* f = listMember(member);
    // The form is all or nothing: a single member on another column sends the entire any down the
    // member-by-member path.
    if (!f || f->column != first->column) return std::nullopt;
  }
  return first->column;
}

// An in list made ready for one pass over a column.
struct OneOf {
  // Keyed members.
  std::optional<KeyRanges> ranges;
  bool keyedBlank = false;                         // is empty on a keyed column
  std::vector<ViewEngine::KeyPredicate> otherKeys;  // in member order
  bool keyedAll = false;                           // a member that keeps every row
  // Text members.
  bool textBlank = false;                  // is empty: a blank cell passes
  ViewEngine::TextSet asciiNeedles;        // A-Z made small
  std::bitset<257> asciiLengths;           // their byte lengths, 256 for any longer
  std::vector<ViewEngine::TextTest> ascii;  // the same needles, for other cells
  std::vector<ViewEngine::TextTest> others;  // needles with other characters

  // These two choose the kind of pass in inList. keyedAll is not counted, because inList returns
  // all its rows before asking.
  bool hasKeys() const { return ranges || keyedBlank || !otherKeys.empty(); }
  bool hasText() const { return textBlank || !ascii.empty() || !others.empty(); }

  bool keyPasses(double x) const {
    if (ranges && ranges->contains(x)) return true;
    // x != x holds only for NaN. A NaN that marks a misfit is not a blank, so it must not pass as
    // is empty.
    if (keyedBlank && x != x && !ColumnData::isMisfitKey(x)) return true;
    for (const auto& p : otherKeys) {
      if (p(x)) return true;
    }
    return false;
  }
};

// Expects an any that listColumn accepted, since std::get throws for a member that is not a
// Filter. Whether a member becomes a key test or a text test is decided by makeTest for this
// column's data, so one list can hold both kinds.
OneOf oneOf(const Test::Any& any, const ColumnData& data, DateOrder localeOrder, const TextCollation& collation) {
  OneOf list;
  std::vector<std::pair<double, double>> ranges;
  for (const Test& member : any.members) {
    const ViewEngine::Test t = ViewEngine::makeTest(std::get<Filter>(member.node), data, localeOrder, collation);
    if (const auto* p = t.keyed()) {
      using Kind = ViewEngine::KeyPredicate::Kind;
      switch (p->kind) {
        case Kind::within: ranges.emplace_back(p->low, p->high); break;
        case Kind::blank: list.keyedBlank = true; break;
        case Kind::always: list.keyedAll = true; break;
        // Adds nothing. A list made only of such members ends with neither keys nor text, and
        // inList then keeps no row.
        case Kind::never: break;
        default: list.otherKeys.push_back(*p); break;
      }
      continue;
    }
    const ViewEngine::TextTest& text = *t.text();
    if (text.comparison == Comparison::isEmpty) {
      list.textBlank = true;
    } else if (text.asciiNeedle) {
      const auto& needle = *text.asciiNeedle;
      list.asciiNeedles.emplace(needle.begin(), needle.end());
      // Needles of 256 bytes or more share the last bit. With a 300-byte needle, a 280-byte cell
      // passes the length check and is then turned down by the set lookup.
      list.asciiLengths.set(std::min<size_t>(needle.size(), 256));
      list.ascii.push_back(text);
    } else {
      list.others.push_back(text);
    }
  }
  // Left unset when no member gave a range, so that hasKeys does not report keys for a list of
  // text members.
  if (!ranges.empty()) list.ranges.emplace(std::move(ranges));
  return list;
}

// One chunk of an in list over a column: each row judged once against every
// member.
class OneOfChunk {
 public:
  // Made once per chunk, which keeps the buffers and the memo private to it and free of locks. It
  // holds references, so the list and the table must outlive it.
  OneOfChunk(const OneOf& list, const CSVTable& table) : list_(list), table_(table) {}

  bool cellPasses(const uint8_t* bytes, int64_t count, bool edited) {
    // A null cell counts as having no bytes, whatever count came with it.
    if (!bytes) count = 0;
    if (ViewEngine::isBlankCell(bytes, count)) return list_.textBlank;
    if (allASCII(bytes, count)) {
      // Folding case keeps the byte length, so the length alone can rule a cell out. With needles
      // red and blue only bits 3 and 4 are set, and a 5-byte cell is neither folded nor hashed.
      if (list_.asciiLengths.test(static_cast<size_t>(std::min<int64_t>(count, 256)))) {
        // The string is reused from cell to cell, so its storage is not allocated anew each time.
        // RED is folded to red here to match the small letters of the set.
        folded_.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) folded_[static_cast<size_t>(i)] = static_cast<char>(lowerASCII(bytes[i]));
        if (list_.asciiNeedles.contains(std::string_view(folded_))) return true;
      }
      // An ASCII needle meets an ASCII cell only byte by byte, as above.
      return !list_.others.empty() && inOrder(list_.others, bytes, count, edited);
    }
    // A cell with other characters can equal any needle in the locale's
    // order; its answer is a function of its text, which repeats.
    const std::string_view text = ViewEngine::cellText(bytes, count, edited, table_.dialect().encoding.textForm(), buffer_);
    if (auto found = memo_.find(text); found != memo_.end()) return found->second;
    bool answer = false;
    for (const auto& t : list_.ascii) {
      if (t.sameText(text)) {
        answer = true;
        break;
      }
    }
    if (!answer) {
      for (const auto& t : list_.others) {
        if (t.sameText(text)) {
          answer = true;
          break;
        }
      }
    }
    // Once the memo is full, further texts are still judged, just not remembered, which bounds its
    // memory. The key is a copy because text may point into buffer_, which the next cell reuses.
    if (memo_.size() < kMemoLimit) memo_.emplace(std::string(text), answer);
    return answer;
  }

 private:
  static constexpr size_t kMemoLimit = 4096;

  bool inOrder(const std::vector<ViewEngine::TextTest>& tests, const uint8_t* bytes, int64_t count, bool edited) {
    const std::string_view text = ViewEngine::cellText(bytes, count, edited, table_.dialect().encoding.textForm(), buffer_);
    for (const auto& t : tests) {
      if (t.sameText(text)) return true;
    }
    return false;
  }

  const OneOf& list_;
  const CSVTable& table_;
  std::string folded_;
  std::string buffer_;
  std::unordered_map<std::string, bool, ViewEngine::TextHash, std::equal_to<>> memo_;
};

class Filtering {
 public:
  // Only references are kept, so the arguments must live as long as this object. The row count is
  // taken once and sizes the marks of any.
  Filtering(const QuerySnapshot& snapshot, const TextCollation& collation, Executor& executor)
      : snapshot_(snapshot), collation_(collation), executor_(executor), n_(snapshot.overlay.rowCount(snapshot.table)) {}

  // A null rows means every row, while an empty list means none. The two must not be confused when
  // members are chained.
  std::vector<uint32_t> apply(const Test& test, Rows rows) {
    if (const auto* f = std::get_if<Filter>(&test.node)) return leaf(*f, rows);
    if (const auto* a = std::get_if<Test::All>(&test.node)) return all(*a, rows);
    return any(std::get<Test::Any>(test.node), rows);
  }

 private:
  int64_t count(Rows rows) const { return rows ? static_cast<int64_t>(rows->size()) : n_; }

  std::vector<uint32_t> every(Rows rows) const {
    if (rows) return *rows;
    return snapshot_.allRows();
  }

  const ColumnData* dataOf(int64_t column) const {
    const auto found = snapshot_.data.find(column);
    return found == snapshot_.data.end() ? nullptr : found->second.get();
  }

  std::vector<uint32_t> leaf(const Filter& filter, Rows rows) {
    const ColumnData* data = dataOf(filter.column);
    // A column without data keeps nothing; inList answers the same way, so both forms of an any
    // agree.
    if (!data) return {};
    const ViewEngine::Test test = ViewEngine::makeTest(filter, *data, snapshot_.localeOrder, collation_);
    const Overlay::ColumnLookup lookup = snapshot_.overlay.columnLookup(filter.column);
    return ViewEngine::keptRows(
        count(rows),
        [&](const Chunk& chunk) {
          return ViewEngine::filterChunk(chunk, rows, test, *data, snapshot_.table, lookup.cells, lookup.baseColumn,
                                         lookup.rowSources);
        },
        executor_);
  }

  // Later members see only what is left: if the first keeps 40 of 1000 rows, the second judges 40.
  // An empty all keeps every row, whereas an empty any keeps none.
  std::vector<uint32_t> all(const Test::All& all, Rows rows) {
    if (all.members.empty()) return every(rows);
    std::vector<uint32_t> kept = apply(all.members.front(), rows);
    for (size_t i = 1; i < all.members.size(); ++i) {
      if (cancelled()) return kept;
      // Reading kept while assigning to it works because apply has finished building its own
      // vector before the assignment replaces the old one.
      kept = apply(all.members[i], &kept);
    }
    return kept;
  }

  std::vector<uint32_t> any(const Test::Any& any, Rows rows) {
    if (any.members.empty()) return {};
    if (const auto column = listColumn(any)) return inList(any, *column, rows);
    // One bit per snapshot row, set once some member has kept it.
    std::vector<bool> marks(static_cast<size_t>(n_), false);
    auto mark = [&](const std::vector<uint32_t>& kept) {
      for (const uint32_t row : kept) {
        if (row < marks.size()) marks[row] = true;
      }
    };
    mark(apply(any.members.front(), rows));
    // For rows 0 to 5 where the first member keeps 1 and 4, the second is given 0, 2, 3 and 5. If
    // it keeps 0, the result is 0, 1, 4.
    for (size_t i = 1; i < any.members.size(); ++i) {
      if (cancelled()) return {};
      // The rows no earlier member kept, in the input's order.
      std::vector<uint32_t> left;
      auto keepUnmarked = [&](uint32_t row) {
        if (row < marks.size() && !marks[row]) left.push_back(row);
      };
      if (rows) {
        for (const uint32_t row : *rows) keepUnmarked(row);
      } else {
        for (int64_t row = 0; row < n_; ++row) keepUnmarked(static_cast<uint32_t>(row));
      }
      // left may be empty, but its address is not null, so the member judges no row instead of the
      // whole snapshot.
      mark(apply(any.members[i], &left));
    }
    // The result is read back from the marks along the input instead of joining the members'
    // lists, which would order it by member.
    std::vector<uint32_t> kept;
    if (rows) {
      for (const uint32_t row : *rows) {
        if (row < marks.size() && marks[row]) kept.push_back(row);
      }
    } else {
      for (int64_t row = 0; row < n_; ++row) {
        if (marks[static_cast<size_t>(row)]) kept.push_back(static_cast<uint32_t>(row));
      }
    }
    return kept;
  }

  std::vector<uint32_t> inList(const Test::Any& any, int64_t column, Rows rows) {
    const ColumnData* data = dataOf(column);
    if (!data) return {};
    const OneOf list = oneOf(any, *data, snapshot_.localeOrder, collation_);
    if (list.keyedAll) return every(rows);
    const Overlay::ColumnLookup lookup = snapshot_.overlay.columnLookup(column);
    const std::vector<double>& keys = data->keys;
    // A row beyond the end of the keys counts as blank, so it can still pass is empty.
    auto keyOf = [&](uint32_t row) { return row < keys.size() ? keys[row] : ColumnData::blankKey(); };
    return ViewEngine::keptRows(
        count(rows),
        [&](const Chunk& chunk) {
          std::vector<uint32_t> kept;
          // Without text members the keys settle everything, and no cell bytes are read.
          if (!list.hasText()) {
            if (!list.hasKeys()) return kept;
            for (int64_t i = chunk.lower; i < chunk.upper; ++i) {
              // With a list, the chunk's bounds are positions in that list, not row numbers;
              // without one the position is the row number.
              const uint32_t row = rows ? (*rows)[static_cast<size_t>(i)] : static_cast<uint32_t>(i);
              if (list.keyPasses(keyOf(row))) kept.push_back(row);
            }
            return kept;
          }
          OneOfChunk judge(list, snapshot_.table);
          const bool keyed = list.hasKeys();
          auto visit = [&](int64_t row, const uint8_t* bytes, int64_t n, bool edited) {
            const auto r = static_cast<uint32_t>(row);
            // The key test comes first because it needs no cell text. It is skipped for a list
            // without keys.
            if ((keyed && list.keyPasses(keyOf(r))) || judge.cellPasses(bytes, n, edited)) kept.push_back(r);
            return true;
          };
          if (rows) {
            const std::span<const uint32_t> listed(rows->data() + chunk.lower,
                                                   static_cast<size_t>(chunk.upper - chunk.lower));
            ViewEngine::detail::walkRows(snapshot_.table, lookup.cells, lookup.baseColumn, lookup.rowSources, listed,
                                         visit);
          } else {
            ViewEngine::detail::walkCells(snapshot_.table, lookup.cells, lookup.baseColumn, lookup.rowSources, chunk,
                                          visit);
          }
          return kept;
        },
        executor_);
  }

  const QuerySnapshot& snapshot_;
  const TextCollation& collation_;
  Executor& executor_;
  int64_t n_;
};

}  // namespace

Task<RowList> filter(Test test, RowList rows, QuerySnapshot snapshot, TextCollation collation, Executor& executor) {
  co_await resumeOn(executor);
  // Row numbers are held in 32 bits, so a snapshot at the limit cannot be numbered. A given list
  // already holds such numbers and needs no check.
  if (!rows && snapshot.overlay.rowCount(snapshot.table) >= QuerySnapshot::kRowLimit) throw AppError::outOfRange();
  if (cancelled()) co_return std::make_shared<const std::vector<uint32_t>>();
  // The references taken here point to the coroutine's own by-value parameters, which live in its
  // frame until it ends.
  Filtering filtering(snapshot, collation, executor);
  co_return std::make_shared<const std::vector<uint32_t>>(filtering.apply(test, rows.get()));
}

}  // namespace tsr::QueryEngine
