/*
 * Keeps rows sparsely in a sorted list of blocks, where a row number is the block's offset plus a
 * key in its entries. A lookup finds the block by binary search and then the key, and shifting a
 * tail of rows changes only block offsets. The block list and each block's entries are
 * copy-on-write, so a failed lookup or an erase that hits nothing avoids write(). Range edits cut
 * blocks with splitAt and join small neighbours with mergeSmall. After entries change, refresh()
 * must run, because find reads a block's keys, rows and count directly.
 */
#include "core/drafts/row_store.h"

#include <algorithm>

namespace tsr {

namespace {

// Needs the blocks in ascending order and none of them empty. The block found may begin after the
// row, when the row falls into a gap; the size of the list means that the row is past them all.
template <class Blocks>
size_t firstEndingAtOrAfter(const Blocks& blocks, int64_t row) {
  return static_cast<size_t>(
      std::lower_bound(blocks.begin(), blocks.end(), row,
                       [](const auto& b, int64_t r) { return b.last() < r; }) -
      blocks.begin());
}

}  // namespace

size_t RowStore::blockFor(int64_t row) const { return firstEndingAtOrAfter(blocks(), row); }

// Keys are relative to the block's offset, so the row is reduced by it before the search.
const CellRow* RowStore::find(int64_t row) const {
  const size_t bi = blockFor(row);
  if (bi == blocks().size()) return nullptr;
  const Block& b = blocks()[bi];
  const int64_t* end = b.keys + b.count;
  const int64_t* it = std::lower_bound(b.keys, end, row - b.offset);
  if (it == end || *it != row - b.offset) return nullptr;
  return &b.rows[it - b.keys];
}

// Searches read-only first, so that a miss copies nothing shared. On a hit, write() may put a copy
// in place of shared entries, hence the refresh() before a pointer into them is handed out.
CellRow* RowStore::find(int64_t row) {
  const size_t bi = blockFor(row);
  if (bi == blocks().size()) return nullptr;
  {
    const Block& b = blocks()[bi];
    if (!std::binary_search(b.keys, b.keys + b.count, row - b.offset)) return nullptr;
  }
  Block& b = blocks_.write()[bi];
  Entries& e = b.entries.write();
  b.refresh();
  auto it = std::lower_bound(e.keys.begin(), e.keys.end(), row - b.offset);
  return &e.rows[static_cast<size_t>(it - e.keys.begin())];
}

// Inserts an empty row when none is held. The reference lasts only until the store next changes,
// as a later insert can move the rows.
CellRow& RowStore::operator[](int64_t row) {
  if (CellRow* found = find(row)) return *found;
  Blocks& blocks = blocks_.write();
  size_t bi = firstEndingAtOrAfter(blocks, row);
  if (bi == blocks.size()) {
    // A row past the end joins the last block unless that is full. A new block takes the row as
    // its offset, so its first key is 0.
    if (blocks.empty() || blocks.back().size() >= kBlockMax) blocks.push_back(Block{row, {}, 0, 0});
    bi = blocks.size() - 1;
  }
  Block& b = blocks[bi];
  Entries& e = b.entries.write();
  auto it = std::lower_bound(e.keys.begin(), e.keys.end(), row - b.offset);
  const size_t at = static_cast<size_t>(it - e.keys.begin());
  e.keys.insert(it, row - b.offset);
  e.rows.insert(e.rows.begin() + static_cast<std::ptrdiff_t>(at), CellRow{});
  ++size_;
  // Blocks may grow to twice kBlockMax before they are halved, so inserts in one place do not
  // split each time. At 2 * kBlockMax + 1 rows the first half keeps kBlockMax and the tail gets
  // one more.
  if (e.keys.size() > 2 * kBlockMax) {
    // The tail keeps the same offset, so its keys carry over unchanged.
    Block tail{b.offset, {}, 0, 0};
    Entries& t = tail.entries.write();
    const auto half = static_cast<std::ptrdiff_t>(e.keys.size() / 2);
    t.keys.assign(e.keys.begin() + half, e.keys.end());
    t.rows.assign(std::make_move_iterator(e.rows.begin() + half), std::make_move_iterator(e.rows.end()));
    e.keys.resize(static_cast<size_t>(half));
    e.rows.resize(static_cast<size_t>(half));
    b.refresh();
    tail.refresh();
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(bi) + 1, std::move(tail));
    // The insert moved the blocks: look the row up again through the list.
    if (static_cast<size_t>(half) <= at) {
      return blocks[bi + 1].entries.write().rows[at - static_cast<size_t>(half)];
    }
    return blocks[bi].entries.write().rows[at];
  }
  b.refresh();
  return e.rows[at];
}

void RowStore::erase(int64_t row) { eraseRange(row, row); }

// Both ends are inclusive, and a range with last before first does nothing.
void RowStore::eraseRange(int64_t first, int64_t last) {
  if (last < first) return;
  const size_t from = blockFor(first);
  // Nothing in the range: leave the shared blocks alone. The first key at or
  // after `first` lies in block `from`.
  if (from == blocks().size()) return;
  {
    const Block& b = blocks()[from];
    const Entries& e = *b.entries;
    auto lo = std::lower_bound(e.keys.begin(), e.keys.end(), first - b.offset);
    if (lo == e.keys.end() || *lo > last - b.offset) return;
  }
  Blocks& blocks = blocks_.write();
  size_t to = from;
  for (; to < blocks.size() && blocks[to].first() <= last; ++to) {
    Block& b = blocks[to];
    const Entries& seen = *b.entries;
    auto lo = std::lower_bound(seen.keys.begin(), seen.keys.end(), first - b.offset) - seen.keys.begin();
    auto hi = std::upper_bound(seen.keys.begin(), seen.keys.end(), last - b.offset) - seen.keys.begin();
    if (lo == hi) continue;
    size_ -= hi - lo;
    if (lo == 0 && static_cast<size_t>(hi) == seen.keys.size()) {
      b.entries = CopyOnWrite<Entries>();  // emptied: no copy of a shared block just to clear it
      continue;
    }
    Entries& e = b.entries.write();
    e.keys.erase(e.keys.begin() + lo, e.keys.begin() + hi);
    e.rows.erase(e.rows.begin() + lo, e.rows.begin() + hi);
    b.refresh();
  }
  // Emptied blocks go in one step, so a long range costs one pass.
  auto kept = std::remove_if(blocks.begin() + static_cast<std::ptrdiff_t>(from),
                             blocks.begin() + static_cast<std::ptrdiff_t>(to),
                             [](const Block& b) { return b.size() == 0; });
  blocks.erase(kept, blocks.begin() + static_cast<std::ptrdiff_t>(to));
  // The higher pair is joined first: joining from - 1 first would remove block from and shift the
  // indexes after it.
  if (from < blocks.size()) mergeSmall(from);
  if (from > 0) mergeSmall(from - 1);
}

// Takes the rows out in ascending order, keyed by their full row numbers.
std::vector<std::pair<int64_t, CellRow>> RowStore::extractRange(int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, CellRow>> out;
  if (last < first) return out;
  for (size_t bi = blockFor(first); bi < blocks().size() && blocks()[bi].first() <= last; ++bi) {
    Block& b = blocks_.write()[bi];
    // Rows of a block this store alone holds move out; a shared block's are copied.
    Entries* own = b.entries.ifAlone();
    const Entries& e = *b.entries;
    for (size_t i = 0; i < e.keys.size(); ++i) {
      const int64_t key = e.keys[i] + b.offset;
      if (key < first || key > last) continue;
      if (own) {
        out.emplace_back(key, std::move(own->rows[i]));
      } else {
        out.emplace_back(key, e.rows[i]);
      }
    }
  }
  // Erasing waits until the loop is done, so the block indexes hold during it. It removes the keys
  // along with the rows already moved from.
  eraseRange(first, last);
  return out;
}

// Answers the index of the first block whose rows all lie at or after the given row, cutting a
// block only if the row falls inside it. With offset 100 and keys 0, 3, 7, a split at 102 leaves
// key 0 in front and puts 3 and 7 in the tail. Neither part is empty, since the block starts
// before the row and ends at or after it.
size_t RowStore::splitAt(int64_t row) {
  const size_t bi = blockFor(row);
  if (bi == blocks().size()) return bi;
  if (blocks()[bi].first() >= row) return bi;
  Blocks& blocks = blocks_.write();
  Block& b = blocks[bi];
  const Entries& seen = *b.entries;
  const auto cut = std::lower_bound(seen.keys.begin(), seen.keys.end(), row - b.offset) - seen.keys.begin();
  Block tail{b.offset, {}, 0, 0};
  Entries& t = tail.entries.write();
  t.keys.assign(seen.keys.begin() + cut, seen.keys.end());
  if (Entries* own = b.entries.ifAlone()) {
    t.rows.assign(std::make_move_iterator(own->rows.begin() + cut), std::make_move_iterator(own->rows.end()));
  } else {
    t.rows.assign(seen.rows.begin() + cut, seen.rows.end());
  }
  Entries& e = b.entries.write();
  e.keys.resize(static_cast<size_t>(cut));
  e.rows.resize(static_cast<size_t>(cut));
  b.refresh();
  tail.refresh();
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(bi) + 1, std::move(tail));
  return bi + 1;
}

// Joins block index with the next one when both together stay small, so that
// repeated splits do not leave a trail of tiny blocks.
void RowStore::mergeSmall(size_t index) {
  if (index + 1 >= blocks().size()) return;
  if (blocks()[index].size() + blocks()[index + 1].size() > kBlockMax) return;
  Blocks& blocks = blocks_.write();
  Block& a = blocks[index];
  Block& b = blocks[index + 1];
  Entries& into = a.entries.write();
  Entries* own = b.entries.ifAlone();
  const Entries& from = *b.entries;
  for (size_t i = 0; i < from.keys.size(); ++i) {
    // Rebased to the first block's offset: key 12 under offset 98 is row 110, which is key 10
    // under offset 100.
    into.keys.push_back(from.keys[i] + b.offset - a.offset);
    if (own) {
      into.rows.push_back(std::move(own->rows[i]));
    } else {
      into.rows.push_back(from.rows[i]);
    }
  }
  a.refresh();
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

// Entries stay shared, as only offsets change. A negative delta needs the rows it moves over to be
// gone already, since nothing here checks for a collision; a positive one leaves a gap at first.
void RowStore::shiftFrom(int64_t first, int64_t delta) {
  if (delta == 0) return;
  const size_t start = splitAt(first);
  if (start == blocks().size()) return;
  Blocks& blocks = blocks_.write();
  for (size_t bi = start; bi < blocks.size(); ++bi) blocks[bi].offset += delta;
  // Joins the two sides of the cut again if they are small.
  if (start > 0) mergeSmall(start - 1);
}

// The rows must be in ascending order and no stored row may lie between the first and the last of
// them, because they go in as whole blocks at one place.
void RowStore::insertIntoGap(std::vector<std::pair<int64_t, CellRow>> rows) {
  if (rows.empty()) return;
  const size_t at = splitAt(rows.front().first);
  Blocks fresh;
  for (auto& [key, cells] : rows) {
    if (fresh.empty() || fresh.back().size() >= kBlockMax) fresh.push_back(Block{key, {}, 0, 0});
    Entries& e = fresh.back().entries.write();
    e.keys.push_back(key - fresh.back().offset);
    e.rows.push_back(std::move(cells));
  }
  for (Block& b : fresh) b.refresh();
  size_ += static_cast<int64_t>(rows.size());
  const size_t count = fresh.size();
  Blocks& blocks = blocks_.write();
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
  // The far end is joined first, so that index at - 1 still means the block before the gap.
  mergeSmall(at + count - 1);
  if (at > 0) mergeSmall(at - 1);
}

// Replaces the whole content with blocks of at most kBlockMax rows. Keys may come in any order but
// must be distinct, as equal ones are not merged.
void RowStore::rebuildFrom(std::vector<std::pair<int64_t, CellRow>> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Blocks blocks;
  size_ = 0;
  for (auto& [key, row] : entries) {
    if (blocks.empty() || blocks.back().size() >= kBlockMax) blocks.push_back(Block{key, {}, 0, 0});
    Block& b = blocks.back();
    Entries& e = b.entries.write();
    e.keys.push_back(key - b.offset);
    e.rows.push_back(std::move(row));
    ++size_;
  }
  for (Block& b : blocks) b.refresh();
  blocks_ = std::move(blocks);
}

std::vector<std::pair<int64_t, CellRow>> RowStore::sorted() const {
  std::vector<std::pair<int64_t, CellRow>> out;
  out.reserve(static_cast<size_t>(size_));
  forEach([&](int64_t key, const CellRow& row) { out.emplace_back(key, row); });
  return out;
}

// Compares every block with every block of the other store, so the cost is the product of the two
// counts.
size_t RowStore::sharedBlocks(const RowStore& other) const {
  size_t shared = 0;
  for (const Block& a : blocks()) {
    for (const Block& b : other.blocks()) shared += a.entries.sharesWith(b.entries) ? 1 : 0;
  }
  return shared;
}

// Unequal sizes settle the answer without visiting a row; otherwise a single reported difference
// makes it false.
bool RowStore::operator==(const RowStore& other) const {
  if (size_ != other.size_) return false;
  bool equal = true;
  forEachDifference(other, [&](int64_t, const CellRow*, const CellRow*) { return equal = false; });
  return equal;
}

}  // namespace tsr
