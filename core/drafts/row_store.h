#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsr {

// The edited cells of one row: column -> text.
using CellRow = std::map<int64_t, std::string>;

// The overlay's edited rows, keyed by shown row. Kept in sorted blocks that
// each carry an offset added to their keys, so that shifting every row below
// an inserted or deleted range touches one number per block rather than every
// edited row: structural edits stay fast with a million edited cells.
class RowStore {
 public:
  int64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const CellRow* find(int64_t row) const;
  CellRow* find(int64_t row);
  // The row's map, created empty when absent.
  CellRow& operator[](int64_t row);
  void erase(int64_t row);
  // Removes the rows first ... last (inclusive).
  void eraseRange(int64_t first, int64_t last);
  // Removes and returns the rows first ... last, ascending.
  std::vector<std::pair<int64_t, CellRow>> extractRange(int64_t first, int64_t last);
  // Inserts rows, ascending by key, into a key range that holds no rows.
  void insertIntoGap(std::vector<std::pair<int64_t, CellRow>> rows);
  // Adds delta to every key from `first` on. The caller keeps the order: no
  // key below `first` may be reached or passed.
  void shiftFrom(int64_t first, int64_t delta);
  // Re-keys every row: map(key) gives the new key; a negative one drops the
  // row, and so does an emptied row map.
  template <class Map>
  void rekey(Map map);

  template <class F>
  void forEach(F fn) const {
    for (const Block& b : blocks_) {
      for (size_t i = 0; i < b.keys.size(); ++i) fn(b.keys[i] + b.offset, b.rows[i]);
    }
  }
  template <class F>
  void forEachMutable(F fn) {
    for (Block& b : blocks_) {
      for (size_t i = 0; i < b.keys.size(); ++i) fn(b.keys[i] + b.offset, b.rows[i]);
    }
  }
  std::vector<std::pair<int64_t, CellRow>> sorted() const;

  bool operator==(const RowStore& other) const;

 private:
  struct Block {
    int64_t offset = 0;
    std::vector<int64_t> keys;  // ascending, relative to offset
    std::vector<CellRow> rows;
    int64_t first() const { return keys.front() + offset; }
    int64_t last() const { return keys.back() + offset; }
  };
  static constexpr size_t kBlockMax = 256;

  // The first block whose last key is at least row.
  size_t blockFor(int64_t row) const;
  // Splits blocks so that one starts at the first key at or after row;
  // returns that block's index.
  size_t splitAt(int64_t row);
  void mergeSmall(size_t index);
  void rebuildFrom(std::vector<std::pair<int64_t, CellRow>> sorted);

  std::vector<Block> blocks_;
  int64_t size_ = 0;
};

template <class Map>
void RowStore::rekey(Map map) {
  std::vector<std::pair<int64_t, CellRow>> moved;
  moved.reserve(static_cast<size_t>(size_));
  for (Block& b : blocks_) {
    for (size_t i = 0; i < b.keys.size(); ++i) {
      const int64_t to = map(b.keys[i] + b.offset);
      if (to >= 0 && !b.rows[i].empty()) moved.emplace_back(to, std::move(b.rows[i]));
    }
  }
  rebuildFrom(std::move(moved));
}

}  // namespace tsr
