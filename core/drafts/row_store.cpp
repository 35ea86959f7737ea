#include "core/drafts/row_store.h"

#include <algorithm>

namespace tsr {

size_t RowStore::blockFor(int64_t row) const {
  return static_cast<size_t>(
      std::lower_bound(blocks_.begin(), blocks_.end(), row,
                       [](const Block& b, int64_t r) { return b.last() < r; }) -
      blocks_.begin());
}

const CellRow* RowStore::find(int64_t row) const {
  const size_t bi = blockFor(row);
  if (bi == blocks_.size()) return nullptr;
  const Block& b = blocks_[bi];
  auto it = std::lower_bound(b.keys.begin(), b.keys.end(), row - b.offset);
  if (it == b.keys.end() || *it != row - b.offset) return nullptr;
  return &b.rows[static_cast<size_t>(it - b.keys.begin())];
}

CellRow* RowStore::find(int64_t row) {
  return const_cast<CellRow*>(static_cast<const RowStore*>(this)->find(row));
}

CellRow& RowStore::operator[](int64_t row) {
  if (CellRow* found = find(row)) return *found;
  size_t bi = blockFor(row);
  if (bi == blocks_.size()) {
    if (blocks_.empty() || blocks_.back().keys.size() >= kBlockMax) {
      blocks_.push_back(Block{row, {}, {}});
    }
    bi = blocks_.size() - 1;
  }
  Block& b = blocks_[bi];
  auto it = std::lower_bound(b.keys.begin(), b.keys.end(), row - b.offset);
  const size_t at = static_cast<size_t>(it - b.keys.begin());
  b.keys.insert(it, row - b.offset);
  b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(at), CellRow{});
  ++size_;
  if (b.keys.size() > 2 * kBlockMax) {
    Block tail;
    tail.offset = b.offset;
    const auto half = static_cast<std::ptrdiff_t>(b.keys.size() / 2);
    tail.keys.assign(b.keys.begin() + half, b.keys.end());
    tail.rows.assign(std::make_move_iterator(b.rows.begin() + half), std::make_move_iterator(b.rows.end()));
    b.keys.resize(static_cast<size_t>(half));
    b.rows.resize(static_cast<size_t>(half));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bi) + 1, std::move(tail));
    if (static_cast<size_t>(half) <= at) return blocks_[bi + 1].rows[at - static_cast<size_t>(half)];
    return blocks_[bi].rows[at];
  }
  return b.rows[at];
}

void RowStore::erase(int64_t row) { eraseRange(row, row); }

void RowStore::eraseRange(int64_t first, int64_t last) {
  if (last < first) return;
  const size_t from = blockFor(first);
  size_t to = from;
  for (; to < blocks_.size() && blocks_[to].first() <= last; ++to) {
    Block& b = blocks_[to];
    auto lo = std::lower_bound(b.keys.begin(), b.keys.end(), first - b.offset);
    auto hi = std::upper_bound(b.keys.begin(), b.keys.end(), last - b.offset);
    const auto a = lo - b.keys.begin();
    const auto z = hi - b.keys.begin();
    size_ -= z - a;
    b.keys.erase(lo, hi);
    b.rows.erase(b.rows.begin() + a, b.rows.begin() + z);
  }
  // Emptied blocks go in one step, so a long range costs one pass.
  auto kept = std::remove_if(blocks_.begin() + static_cast<std::ptrdiff_t>(from),
                             blocks_.begin() + static_cast<std::ptrdiff_t>(to),
                             [](const Block& b) { return b.keys.empty(); });
  blocks_.erase(kept, blocks_.begin() + static_cast<std::ptrdiff_t>(to));
  if (from < blocks_.size()) mergeSmall(from);
  if (from > 0) mergeSmall(from - 1);
}

std::vector<std::pair<int64_t, CellRow>> RowStore::extractRange(int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, CellRow>> out;
  if (last < first) return out;
  for (size_t bi = blockFor(first); bi < blocks_.size() && blocks_[bi].first() <= last; ++bi) {
    Block& b = blocks_[bi];
    for (size_t i = 0; i < b.keys.size(); ++i) {
      const int64_t key = b.keys[i] + b.offset;
      if (key >= first && key <= last) out.emplace_back(key, std::move(b.rows[i]));
    }
  }
  eraseRange(first, last);
  return out;
}

size_t RowStore::splitAt(int64_t row) {
  const size_t bi = blockFor(row);
  if (bi == blocks_.size()) return bi;
  Block& b = blocks_[bi];
  if (b.first() >= row) return bi;
  const auto cut = std::lower_bound(b.keys.begin(), b.keys.end(), row - b.offset) - b.keys.begin();
  Block tail;
  tail.offset = b.offset;
  tail.keys.assign(b.keys.begin() + cut, b.keys.end());
  tail.rows.assign(std::make_move_iterator(b.rows.begin() + cut), std::make_move_iterator(b.rows.end()));
  b.keys.resize(static_cast<size_t>(cut));
  b.rows.resize(static_cast<size_t>(cut));
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bi) + 1, std::move(tail));
  return bi + 1;
}

// Joins block index with the next one when both together stay small, so that
// repeated splits do not leave a trail of tiny blocks.
void RowStore::mergeSmall(size_t index) {
  if (index + 1 >= blocks_.size()) return;
  Block& a = blocks_[index];
  Block& b = blocks_[index + 1];
  if (a.keys.size() + b.keys.size() > kBlockMax) return;
  for (size_t i = 0; i < b.keys.size(); ++i) {
    a.keys.push_back(b.keys[i] + b.offset - a.offset);
    a.rows.push_back(std::move(b.rows[i]));
  }
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

void RowStore::shiftFrom(int64_t first, int64_t delta) {
  if (delta == 0) return;
  const size_t start = splitAt(first);
  for (size_t bi = start; bi < blocks_.size(); ++bi) blocks_[bi].offset += delta;
  if (start > 0) mergeSmall(start - 1);
}

void RowStore::insertIntoGap(std::vector<std::pair<int64_t, CellRow>> rows) {
  if (rows.empty()) return;
  const size_t at = splitAt(rows.front().first);
  std::vector<Block> fresh;
  for (auto& [key, cells] : rows) {
    if (fresh.empty() || fresh.back().keys.size() >= kBlockMax) fresh.push_back(Block{key, {}, {}});
    fresh.back().keys.push_back(key - fresh.back().offset);
    fresh.back().rows.push_back(std::move(cells));
  }
  size_ += static_cast<int64_t>(rows.size());
  const size_t count = fresh.size();
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
  mergeSmall(at + count - 1);
  if (at > 0) mergeSmall(at - 1);
}

void RowStore::rebuildFrom(std::vector<std::pair<int64_t, CellRow>> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  blocks_.clear();
  size_ = 0;
  for (auto& [key, row] : entries) {
    if (blocks_.empty() || blocks_.back().keys.size() >= kBlockMax) blocks_.push_back(Block{key, {}, {}});
    Block& b = blocks_.back();
    b.keys.push_back(key - b.offset);
    b.rows.push_back(std::move(row));
    ++size_;
  }
}

std::vector<std::pair<int64_t, CellRow>> RowStore::sorted() const {
  std::vector<std::pair<int64_t, CellRow>> out;
  out.reserve(static_cast<size_t>(size_));
  forEach([&](int64_t key, const CellRow& row) { out.emplace_back(key, row); });
  return out;
}

bool RowStore::operator==(const RowStore& other) const {
  if (size_ != other.size_) return false;
  size_t ob = 0, oi = 0;
  for (const Block& b : blocks_) {
    for (size_t i = 0; i < b.keys.size(); ++i) {
      while (other.blocks_[ob].keys.size() == oi) {
        ++ob;
        oi = 0;
      }
      const Block& o = other.blocks_[ob];
      if (b.keys[i] + b.offset != o.keys[oi] + o.offset || b.rows[i] != o.rows[oi]) return false;
      ++oi;
    }
  }
  return true;
}

}  // namespace tsr
