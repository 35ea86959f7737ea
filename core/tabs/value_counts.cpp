#include "core/tabs/value_counts.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/document/document_model.h"
#include "core/view/cell_text.h"
#include "core/view/view_engine.h"

namespace tsr {
namespace {

using ViewEngine::Chunk;

// Empty, or White_Space characters only. Most cells start with a byte that
// settles it.
bool isBlankText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const uint8_t byte = bytes[at];
    if (byte < 0x80) {
      if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
      ++at;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

// The values of a run of rows in first-seen order, found by their NFC form.
class Tally {
 public:
  explicit Tally(int64_t limit) : limit_(limit) {}

  // Counts `count` more of a non-blank text; false, counting nothing, when
  // it would be a value past the limit.
  bool add(std::string_view text, int64_t count) {
    // A text equal to a stored NFC form is that form: most cells skip the
    // normalizer's check.
    if (auto it = positions_.find(text); it != positions_.end()) {
      values_[it->second].count += count;
      return true;
    }
    const std::string_view canonical = ViewEngine::canonicalText(text, buffer_);
    if (canonical.data() != text.data()) {
      if (auto it = positions_.find(canonical); it != positions_.end()) {
        values_[it->second].count += count;
        return true;
      }
    }
    if (static_cast<int64_t>(values_.size()) >= limit_) return false;
    positions_.emplace(std::string(canonical), values_.size());
    values_.push_back(ValueCount{std::string(text), count});
    return true;
  }

  // The later rows' values after this one's: their order and spellings
  // stand behind those seen here.
  bool absorb(const Tally& later) {
    return std::all_of(later.values_.begin(), later.values_.end(),
                       [&](const ValueCount& value) { return add(value.text, value.count); });
  }

  std::vector<ValueCount> take() { return std::move(values_); }

 private:
  int64_t limit_;
  std::unordered_map<std::string, size_t, ViewEngine::TextHash, std::equal_to<>> positions_;
  std::vector<ValueCount> values_;
  std::string buffer_;
};

// What one chunk gives: its tally, or none once it met a value past the
// limit.
using ChunkTally = std::optional<Tally>;

class ColumnCount {
 public:
  ColumnCount(const QueryTable& table, int64_t column, int64_t limit)
      : table_(table.snapshot.table),
        rows_(table.rows),
        form_(table_.dialect().encoding.textForm()),
        limit_(limit) {
    if (column < 0 || column >= table.columnCount()) return;
    const int64_t shown = table.columns[static_cast<size_t>(column)];
    if (shown < 0 || shown >= table.snapshot.overlay.columnLimit(table_)) return;
    lookup_ = table.snapshot.overlay.columnLookup(shown);
    rowCount_ = table.rowCount();
  }

  int64_t rowCount() const { return rowCount_; }

  // Rows lower ..< upper of the table, read through the one cell walk so
  // that edits, inserted and moved rows read as the table shows them.
  ChunkTally count(Chunk chunk) {
    Tally tally(limit_);
    if (stopped_.load(std::memory_order_relaxed)) return std::nullopt;
    bool fits = true;
    int64_t seen = 0;
    std::string decoded;
    auto visit = [&](int64_t, const uint8_t* bytes, int64_t length, bool edited) {
      // Another chunk's overflow already decides the result.
      if ((++seen & 1023) == 0 && stopped_.load(std::memory_order_relaxed)) return false;
      const std::string_view text = ViewEngine::cellText(bytes, length, edited, form_, decoded);
      if (isBlankText(text)) return true;
      fits = tally.add(text, 1);
      return fits;
    };
    if (rows_) {
      const std::span<const uint32_t> rows(rows_->data() + chunk.lower, static_cast<size_t>(chunk.upper - chunk.lower));
      ViewEngine::detail::walkRows(table_, lookup_.cells, lookup_.baseColumn, lookup_.rowSources, rows, visit);
    } else {
      ViewEngine::detail::walkCells(table_, lookup_.cells, lookup_.baseColumn, lookup_.rowSources, chunk, visit);
    }
    if (!fits) {
      stopped_.store(true, std::memory_order_relaxed);
      return std::nullopt;
    }
    return tally;
  }

  // The chunks' tallies joined in chunk order, which keeps the rows' order.
  std::optional<std::vector<ValueCount>> joined(std::vector<ChunkTally>& parts) const {
    if (parts.empty()) return std::vector<ValueCount>();
    if (!parts.front()) return std::nullopt;
    Tally& all = *parts.front();
    for (size_t i = 1; i < parts.size(); ++i) {
      if (!parts[i] || !all.absorb(*parts[i])) return std::nullopt;
    }
    return all.take();
  }

 private:
  const CSVTable& table_;
  const RowList& rows_;
  TextForm form_;
  int64_t limit_;
  Overlay::ColumnLookup lookup_;
  int64_t rowCount_ = 0;
  std::atomic<bool> stopped_{false};
};

std::vector<Chunk> chunksOf(int64_t count, int64_t size) {
  std::vector<Chunk> list;
  for (int64_t lower = 0; lower < count; lower += std::min(size, count - lower)) {
    list.push_back(Chunk{lower, lower + std::min(size, count - lower)});
  }
  return list;
}

std::optional<std::vector<ValueCount>> countIn(ColumnCount& counter, const std::vector<Chunk>& list,
                                               Executor& executor) {
  if (list.empty()) return std::vector<ValueCount>();
  // A column of mostly unique texts passes the limit within its first
  // chunk: counting that chunk alone first ends such a count without waking
  // the pool.
  std::vector<ChunkTally> parts;
  parts.push_back(counter.count(list.front()));
  if (!parts.front()) return std::nullopt;
  if (list.size() > 1) {
    const std::vector<Chunk> rest(list.begin() + 1, list.end());
    auto later = ViewEngine::mapChunks(rest, [&](const Chunk& chunk) { return counter.count(chunk); }, executor);
    std::move(later.begin(), later.end(), std::back_inserter(parts));
  }
  return counter.joined(parts);
}

}  // namespace

ValueCountKey ValueCountKey::of(const DocumentModel& source, int64_t column) {
  return ValueCountKey{source.serial(), source.generation(), column, source.journalLength(), source.rowCount()};
}

std::optional<std::vector<ValueCount>> countValues(const QueryTable& table, int64_t column, int64_t limit,
                                                   Executor& executor) {
  ColumnCount counter(table, column, limit);
  return countIn(counter, ViewEngine::chunks(counter.rowCount()), executor);
}

std::optional<std::vector<ValueCount>> countValues(const QueryTable& table, int64_t column, int64_t limit,
                                                   int64_t chunkRows, Executor& executor) {
  ColumnCount counter(table, column, limit);
  return countIn(counter, chunksOf(counter.rowCount(), std::max<int64_t>(chunkRows, 1)), executor);
}

}  // namespace tsr

size_t std::hash<tsr::ValueCountKey>::operator()(const tsr::ValueCountKey& key) const noexcept {
  size_t seed = std::hash<uint64_t>{}(key.serial);
  for (const int64_t field : {key.generation, key.column, key.journal, key.rows}) {
    seed ^= std::hash<int64_t>{}(field) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
