/*
 * Runs Axis and RowStore side by side with plain models under seeded random changes and compares
 * them as they go. Axis holds a source index and a move count per position in segments; ListAxis
 * holds the same as two vectors, rebuilt through the IndexMap of the same edit. RowStore is
 * matched with a std::map, and a copy taken now and then shows whether later changes leak into it.
 * Each change must reach both sides before they are compared. Small fixed cases cover identity,
 * segments and shifts of the base.
 */
#include "core/drafts/axis.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "core/drafts/index_map.h"
#include "core/drafts/row_store.h"

namespace tsr {
namespace {

// The axis as two plain lists, changed exactly as the index maps say.
struct ListAxis {
  // Two lists of equal length, one entry per current position: the index it had in the base, or -1
  // for an inserted one, and its move count.
  std::vector<int64_t> source, moves;
  // Length of the axis before any edits. Deleting leaves it alone, so a deleted last row still
  // shows as a list shorter than its base.
  int64_t base = 0;

  // The map sends an old position to its new one, or below zero if it is gone. Places that nothing
  // maps to keep -1 and 0, which is just what an inserted row has: one row inserted at 1 turns {0,
  // 1} into {0, -1, 1}.
  void rebuild(const IndexMap& map, size_t length) {
    std::vector<int64_t> s(length, -1), m(length, 0);
    for (size_t i = 0; i < source.size(); ++i) {
      const int64_t to = map(static_cast<int64_t>(i));
      if (to >= 0) {
        s[static_cast<size_t>(to)] = source[i];
        m[static_cast<size_t>(to)] = moves[i];
      }
    }
    source = std::move(s);
    moves = std::move(m);
  }
};

// A failed ASSERT returns from this helper and not from the test that called it.
void expectSame(const Axis& axis, const ListAxis& list) {
  ASSERT_EQ(axis.sourceList(), list.source);
  ASSERT_EQ(axis.movesList(), list.moves);
  ASSERT_EQ(axis.base(), list.base);
  ASSERT_EQ(axis, Axis(list.source, list.moves, list.base));  // canonical segments
  // Goes one past either end, where the axis must answer -1 for the source and 0 for the move.
  for (int64_t i = -1; i <= static_cast<int64_t>(list.source.size()); ++i) {
    const bool inside = i >= 0 && i < static_cast<int64_t>(list.source.size());
    ASSERT_EQ(axis.source(i), inside ? list.source[static_cast<size_t>(i)] : -1);
    ASSERT_EQ(axis.move(i), inside ? list.moves[static_cast<size_t>(i)] : 0);
  }
}

TEST(AxisTest, IdentityAndLists) {
  EXPECT_TRUE(Axis::identity(0).isIdentity());
  EXPECT_TRUE(Axis::identity(7).isIdentity());
  EXPECT_EQ(Axis::identity(3).sourceList(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_FALSE(Axis({0, 1, 2}, {0, 0, 0}, 4).isIdentity());  // shorter than its base
  EXPECT_FALSE(Axis({0, 1, 2}, {0, 1, 0}, 3).isIdentity());
  EXPECT_FALSE(Axis({1, 0}, {0, 0}, 2).isIdentity());
  EXPECT_TRUE(Axis({0, 1, 2}, {0, 0, 0}, 3).isIdentity());
  // The segments are 0 to 2, the two inserted rows together, and 5, which cannot join the first
  // run because 3 and 4 are missing.
  EXPECT_EQ(Axis({0, 1, 2, -1, -1, 5}, {0, 0, 0, 0, 0, 0}, 6).segments().size(), 3u);
  EXPECT_TRUE(Axis({0, 1, 2}, {0, 0, 0}, 3).inPlaceThrough(2));
  // Position 3 lies past the end of three, so it cannot be in place.
  EXPECT_FALSE(Axis({0, 1, 2}, {0, 0, 0}, 3).inPlaceThrough(3));
  // Row 0 stands where it began, but a move count other than 0 is enough to say no.
  EXPECT_FALSE(Axis({0, 1, 2}, {1, 0, 0}, 3).inPlaceThrough(0));
}

TEST(AxisTest, RandomEditsMatchTheListForm) {
  std::mt19937_64 rng(20261221);
  // Both bounds are included.
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    const int64_t n = pick(0, 12);
    Axis axis = Axis::identity(n);
    ListAxis list{Axis::identity(n).sourceList(), std::vector<int64_t>(static_cast<size_t>(n), 0), n};
    for (int step = 0; step < 25; ++step) {
      const int64_t length = static_cast<int64_t>(list.source.size());
      switch (pick(0, 4)) {
        case 0: {
          // An insertion at the length itself appends.
          const int64_t at = pick(0, length), k = pick(1, 3);
          axis.insert(at, k);
          list.rebuild(IndexMap::insertion(at, k), static_cast<size_t>(length + k));
          break;
        }
        case 1: {
          if (length == 0) break;
          IndexSet set;
          for (int64_t i = 0; i < length; ++i) {
            if (pick(0, 2) == 0) set.insert(i);
          }
          // Each position is taken with a chance of one in three, so the set can stay empty. The
          // step then changes nothing and the comparison is just repeated.
          if (set.empty()) break;
          axis.erase(set);
          list.rebuild(IndexMap::deletion(set), static_cast<size_t>(length - set.count()));
          break;
        }
        case 2: {
          if (length == 0) break;
          const int64_t f = pick(0, length - 1), k = pick(1, length - f);
          std::vector<int64_t> targets;
          // Targets are the gaps of the old axis, 0 to length. Gaps f to f + k would leave the
          // block where it is: with f = 1, k = 2 and length 5, the ones left are 0, 4 and 5.
          for (int64_t t = 0; t <= length; ++t) {
            if (t < f || t > f + k) targets.push_back(t);
          }
          if (targets.empty()) break;
          const int64_t t = targets[static_cast<size_t>(pick(0, static_cast<int64_t>(targets.size()) - 1))];
          // Turns the gap into the block's first position after the move. With f = 1 and k = 2,
          // gap 5 becomes 3, since the block itself no longer counts.
          const int64_t d = IndexMap::moveDestination(f, k, t);
          const int64_t delta = pick(0, 1) ? 1 : -1;
          axis.moveBlock(f, k, d, delta);
          list.rebuild(IndexMap::move(f, k, d), static_cast<size_t>(length));
          // The rebuild has carried the old counts along. This has to come after it, because d is
          // a position in the new order.
          for (int64_t i = d; i < d + k; ++i) list.moves[static_cast<size_t>(i)] += delta;
          break;
        }
        case 3: {
          // Two runs put back at disjoint places of the new axis.
          const int64_t c1 = pick(1, 2), c2 = pick(1, 2), total = length + c1 + c2;
          // Starting the second run at a1 + c1 or later keeps the two apart, and there is room for
          // it because a1 is at most the old length.
          const int64_t a1 = pick(0, total - c1 - c2), a2 = pick(a1 + c1, total - c2);
          const std::map<int64_t, int64_t> m1{{0, 2}}, m2;
          const int64_t s1 = pick(-1, 5), s2 = -1;
          // The later run is passed first, so place may not depend on ascending order. The runs
          // point to m1 and m2, which must live through the call.
          axis.place({Axis::Placed{a2, s2, c2, &m2}, Axis::Placed{a1, s1, c1, &m1}});
          RestoredRun r1, r2;
          r1.at = a1, r1.count = c1, r2.at = a2, r2.count = c2;
          list.rebuild(IndexMap::restoration({r1, r2}), static_cast<size_t>(total));
          for (int64_t o = 0; o < c1; ++o) {
            // The rebuild left -1 and 0 at the restored positions. A source below zero stands for
            // inserted rows, any other counts up from s1.
            list.source[static_cast<size_t>(a1 + o)] = s1 < 0 ? -1 : s1 + o;
            list.moves[static_cast<size_t>(a1 + o)] = o == 0 ? 2 : 0;
          }
          break;
        }
        case 4: {
          // May equal the present base, in which case nothing is appended.
          const int64_t grown = list.base + pick(0, 3);
          axis.extend(grown);
          for (int64_t b = list.base; b < grown; ++b) {
            list.source.push_back(b);
            list.moves.push_back(0);
          }
          list.base = grown;
          break;
        }
      }
      expectSame(axis, list);
      bool identity = list.base == static_cast<int64_t>(list.source.size());
      for (size_t i = 0; identity && i < list.source.size(); ++i) {
        identity = list.source[i] == static_cast<int64_t>(i) && list.moves[i] == 0;
      }
      ASSERT_EQ(axis.isIdentity(), identity);
    }
  }
}

TEST(AxisTest, LayoutShifts) {
  Axis axis({0, 1, -1, 3, 2}, {0, 0, 0, 1, 0}, 4);
  // Takes two rows off the front of the base: sources 0 and 1 go, 3 and 2 become 1 and 0, and the
  // inserted row keeps its -1.
  axis.dropFront(2);
  EXPECT_EQ(axis.sourceList(), (std::vector<int64_t>{-1, 1, 0}));
  EXPECT_EQ(axis.movesList(), (std::vector<int64_t>{0, 1, 0}));
  EXPECT_EQ(axis.base(), 2);
  // The reverse shift: three new base rows stand in front, and the remaining sources rise by 3, so
  // 1 becomes 4 and 0 becomes 3.
  axis.prependBase(3);
  EXPECT_EQ(axis.sourceList(), (std::vector<int64_t>{0, 1, 2, -1, 4, 3}));
  EXPECT_EQ(axis.base(), 5);
}

TEST(RowStoreTest, RandomChangesMatchAMap) {
  std::mt19937_64 rng(7);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  RowStore store;
  std::map<int64_t, CellRow> model;
  // A copy taken now and then must keep reading what it held while the
  // original goes on changing the blocks they share.
  RowStore snapshot;
  std::map<int64_t, CellRow> snapshotModel;
  for (int step = 0; step < 20000; ++step) {
    if (step % 1000 == 0) {
      snapshot = store;
      snapshotModel = model;
    }
    switch (pick(0, 6)) {
      case 6: {
        // Fill an empty stretch of keys in one go.
        const int64_t first = pick(0, 5000), count = pick(1, 1500);
        auto it = model.lower_bound(first);
        // The stretch must hold no key for insertIntoGap, so the step is skipped if the first key
        // from `first` on lies inside it.
        if (it != model.end() && it->first < first + count) break;
        std::vector<std::pair<int64_t, CellRow>> fill;
        for (int64_t k = first; k < first + count; k += pick(1, 3)) fill.emplace_back(k, CellRow{{0, "g"}});
        // The model copies the rows first, as the store then takes the vector by move.
        for (const auto& e : fill) model.insert(e);
        store.insertIntoGap(std::move(fill));
        break;
      }
      case 0:
      case 1: {
        // An edited row is changed in place through find half of the time.
        const int64_t row = pick(0, 5000);
        // Null on odd steps or for an absent row; the next line then goes through store[row],
        // which adds the row if needed.
        CellRow* found = step % 2 == 0 ? store.find(row) : nullptr;
        (found ? *found : store[row])[pick(0, 3)] = "v" + std::to_string(step);
        model[row] = *std::as_const(store).find(row);
        break;
      }
      case 2: {
        const int64_t row = pick(0, 5000);
        // The row is often absent, and erasing it must then change nothing.
        store.erase(row);
        model.erase(row);
        break;
      }
      case 3: {
        // Open a gap: every key from `first` moves up.
        const int64_t first = pick(0, 5000), delta = pick(1, 40);
        store.shiftFrom(first, delta);
        std::map<int64_t, CellRow> next;
        for (auto& [k, v] : model) next[k >= first ? k + delta : k] = v;
        model = std::move(next);
        break;
      }
      case 4: {
        // Close a range: its keys go, the ones above move down.
        const int64_t first = pick(0, 5000), count = pick(1, 40);
        // The last key is included, hence the -1.
        auto taken = store.extractRange(first, first + count - 1);
        std::vector<std::pair<int64_t, CellRow>> expected;
        for (auto it = model.lower_bound(first); it != model.end() && it->first < first + count;) {
          expected.emplace_back(*it);
          it = model.erase(it);
        }
        ASSERT_EQ(taken, expected);
        // Runs after the extraction, so the keys coming down land on freed places: with first 10
        // and count 3, key 13 becomes 10.
        store.shiftFrom(first + count, -count);
        std::map<int64_t, CellRow> next;
        for (auto& [k, v] : model) next[k >= first + count ? k - count : k] = v;
        model = std::move(next);
        break;
      }
      case 5: {
        if (step % 50 != 0) break;
        // A result of -1 drops the row, so the multiples of 7 go, 0 among them, and the others
        // keep their keys.
        store.rekey([](int64_t k) { return k % 7 == 0 ? -1 : k; });
        std::erase_if(model, [](const auto& e) { return e.first % 7 == 0; });
        break;
      }
    }
    ASSERT_EQ(store.size(), static_cast<int64_t>(model.size()));
    if (step % 97 == 0) {
      ASSERT_EQ(store.sorted(), (std::vector<std::pair<int64_t, CellRow>>(model.begin(), model.end())));
      for (const auto& [k, v] : model) ASSERT_EQ(*std::as_const(store).find(k), v);
      ASSERT_EQ(snapshot.size(), static_cast<int64_t>(snapshotModel.size()));
      for (const auto& [k, v] : snapshotModel) ASSERT_EQ(*std::as_const(snapshot).find(k), v);
      // Looks for absent keys too, which the loop over the model's own keys cannot show.
      for (int64_t k = 0; k < 300; ++k) {
        ASSERT_EQ(std::as_const(snapshot).find(k) != nullptr, snapshotModel.count(k) == 1) << k;
      }
    }
  }
  RowStore copy = store;
  EXPECT_EQ(copy, store);
  copy[99999][0] = "y";
  EXPECT_NE(copy, store);
}

}  // namespace
}  // namespace tsr
