#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/copy_on_write.h"

namespace tsr {

// The edited cells of one row: column -> text.
using CellRow = std::map<int64_t, std::string>;

// The overlay's edited rows, keyed by shown row. Kept in sorted blocks that
// each carry an offset added to their keys, so that shifting every row below
// an inserted or deleted range touches one number per block rather than every
// edited row: structural edits stay fast with a million edited cells.
//
// A copy shares the list of blocks and every block with the original, so a
// snapshot costs one counter; a later edit copies the list of block handles
// and the one block it touches. Offsets live in the list, not in the blocks,
// so shifting rows copies no block.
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
    for (const Block& b : *blocks_) {
      const Entries& e = *b.entries;
      for (size_t i = 0; i < e.keys.size(); ++i) fn(e.keys[i] + b.offset, e.rows[i]);
    }
  }
  template <class F>
  void forEachMutable(F fn) {
    for (Block& b : blocks_.write()) {
      Entries& e = b.entries.write();
      for (size_t i = 0; i < e.keys.size(); ++i) fn(e.keys[i] + b.offset, e.rows[i]);
      b.refresh();  // the write may have copied the block
    }
  }
  std::vector<std::pair<int64_t, CellRow>> sorted() const;

  // Calls fn(row, mine, theirs) for each row whose cells differ between
  // this store and `other`, ascending, with nullptr on the side that lacks
  // the row; stops when fn gives false. Blocks both stores share at the same
  // offset are skipped unread, so a store compared with a copy of itself
  // edited a little costs the blocks, not the entries.
  template <class F>
  void forEachDifference(const RowStore& other, F fn) const;

  // Block by block as forEachDifference, so a shared block costs nothing.
  bool operator==(const RowStore& other) const;
  // Whether the two share every block (one was copied from the other and
  // neither was edited since).
  bool sharesWith(const RowStore& other) const { return blocks_.sharesWith(other.blocks_); }
  // How many blocks this store shares with another (for tests of the sharing).
  size_t sharedBlocks(const RowStore& other) const;

 private:
  struct Entries {
    std::vector<int64_t> keys;  // ascending, relative to the block's offset
    std::vector<CellRow> rows;
  };
  // The first and last key, and where the block's keys and rows lie, are
  // kept beside the handle, so that finding a block never reads into the
  // blocks and a read goes from the list straight to the keys, as it would
  // if the list held the blocks themselves.
  struct Block {
    int64_t offset = 0;
    CopyOnWrite<Entries> entries;
    int64_t low = 0;   // first key, relative to offset
    int64_t high = 0;  // last key, relative to offset
    // Into the value `entries` holds; valid until the next write to it.
    const int64_t* keys = nullptr;
    const CellRow* rows = nullptr;
    size_t count = 0;
    size_t size() const { return entries->keys.size(); }
    int64_t first() const { return low + offset; }
    int64_t last() const { return high + offset; }
    // After every write to entries (which may have copied it), before the
    // block is read again. The block is not empty.
    void refresh() {
      const Entries& e = *entries;
      low = e.keys.front();
      high = e.keys.back();
      keys = e.keys.data();
      rows = e.rows.data();
      count = e.keys.size();
    }
  };
  using Blocks = std::vector<Block>;
  static constexpr size_t kBlockMax = 256;

  // The first block whose last key is at least row.
  size_t blockFor(int64_t row) const;
  // Splits blocks so that one starts at the first key at or after row;
  // returns that block's index.
  size_t splitAt(int64_t row);
  void mergeSmall(size_t index);
  void rebuildFrom(std::vector<std::pair<int64_t, CellRow>> sorted);

  const Blocks& blocks() const { return *blocks_; }

  CopyOnWrite<Blocks> blocks_;
  int64_t size_ = 0;
};

template <class F>
void RowStore::forEachDifference(const RowStore& other, F fn) const {
  if (blocks_.sharesWith(other.blocks_)) return;
  const Blocks& mine = blocks();
  const Blocks& theirs = other.blocks();
  size_t ab = 0, ai = 0, bb = 0, bi = 0;
  for (;;) {
    // Both cursors stand at the start of one shared block only when the
    // keys before it matched up, so skipping it skips equal rows.
    while (ab < mine.size() && bb < theirs.size() && ai == 0 && bi == 0 &&
           mine[ab].offset == theirs[bb].offset && mine[ab].entries.sharesWith(theirs[bb].entries)) {
      ++ab;
      ++bb;
    }
    const bool haveMine = ab < mine.size();
    const bool haveTheirs = bb < theirs.size();
    if (!haveMine && !haveTheirs) return;
    const int64_t a = haveMine ? mine[ab].keys[ai] + mine[ab].offset : 0;
    const int64_t b = haveTheirs ? theirs[bb].keys[bi] + theirs[bb].offset : 0;
    const bool takeMine = haveMine && (!haveTheirs || a <= b);
    const bool takeTheirs = haveTheirs && (!haveMine || b <= a);
    const CellRow* m = takeMine ? &mine[ab].rows[ai] : nullptr;
    const CellRow* t = takeTheirs ? &theirs[bb].rows[bi] : nullptr;
    if (!(m && t && *m == *t)) {
      if (!fn(takeMine ? a : b, m, t)) return;
    }
    if (takeMine && ++ai == mine[ab].count) {
      ++ab;
      ai = 0;
    }
    if (takeTheirs && ++bi == theirs[bb].count) {
      ++bb;
      bi = 0;
    }
  }
}

template <class Map>
void RowStore::rekey(Map map) {
  std::vector<std::pair<int64_t, CellRow>> moved;
  moved.reserve(static_cast<size_t>(size_));
  Blocks* spine = blocks_.ifAlone();
  for (size_t bi = 0; bi < blocks().size(); ++bi) {
    const Block& b = blocks()[bi];
    const Entries& e = *b.entries;
    // Rows this store alone holds move; rows a snapshot shares are copied.
    Entries* own = spine ? (*spine)[bi].entries.ifAlone() : nullptr;
    for (size_t i = 0; i < e.keys.size(); ++i) {
      const int64_t to = map(e.keys[i] + b.offset);
      if (to < 0 || e.rows[i].empty()) continue;
      if (own) {
        moved.emplace_back(to, std::move(own->rows[i]));
      } else {
        moved.emplace_back(to, e.rows[i]);
      }
    }
  }
  rebuildFrom(std::move(moved));
}

}  // namespace tsr
