/*
 * Resolves a typed column name in stages, from strict to lenient: canonical equality, then
 * equality of the loose form (lowercase, no spaces or underscores), then a suggestion. ColumnNames
 * prepares every name once, as hash maps for the two equalities, buckets by length for small
 * typing mistakes and a sorted order for prefixes. A suggestion never resolves the name; it only
 * words the failure. Loose forms carry their character ends, so lengths, distances and prefixes
 * count characters rather than bytes.
 */
#include "core/query/column_lookup.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>

#include "core/foundation/character_counter.h"
#include "core/query/query_text.h"

namespace tsr {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Indexes text by character, where ends[i] is the byte offset just past character i. For "aé" in
// NFC the ends are 1 and 3, so character 1 is bytes 1 to 3. It owns neither the text nor the ends,
// and both must outlive it.
struct Characters {
  std::string_view text;
  const std::vector<uint32_t>& ends;

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return text.substr(begin, ends[i] - begin);
  }
};

// The loose form with its character ends, the characters found once.
ColumnNames::Normal looseForm(std::string_view text) {
  ColumnNames::Normal normal;
  std::string lower = queryLowercased(text);
  if (isASCII(lower)) {
    // ASCII has no combining marks, so separators can go byte by byte and nothing left can
    // compose.
    std::erase_if(lower, [](char c) { return c == ' ' || c == '_'; });
    normal.ends = characterEnds(lower);
    normal.text = std::move(lower);
    return normal;
  }
  // A space or underscore with a combining mark on it is another character
  // and stays.
  const std::vector<uint32_t> ends = characterEnds(lower);
  const Characters characters{lower, ends};
  normal.text.reserve(lower.size());
  normal.ends.reserve(ends.size());
  bool removed = false;
  for (size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    if (c == " " || c == "_") {
      removed = true;
    } else {
      normal.text.append(c);
      normal.ends.push_back(static_cast<uint32_t>(normal.text.size()));
    }
  }
  if (!removed) return normal;
  // What a removed character stood between may now compose.
  std::string canonical = queryCanonical(normal.text);
  // The Hangul jamo U+1100 and U+1161 with a space between them become the single character U+AC00
  // here, so the old ends no longer fit and are found again.
  if (canonical != normal.text) {
    normal.ends = characterEnds(canonical);
    normal.text = std::move(canonical);
  }
  return normal;
}

ColumnNames::Normal normalOf(std::string_view text) {
  ColumnNames::Normal normal = looseForm(text);
  const Characters characters{normal.text, normal.ends};
  for (size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    // A one-byte character uses its own value: 'a' is 97 and sets bit 33. '!' sets bit 33 as well,
    // but such a collision can only hide a difference, so it never rules out a name that is near.
    const size_t bit = c.size() == 1 ? static_cast<uint8_t>(c[0]) : std::hash<std::string_view>{}(c);
    normal.present |= uint64_t{1} << (bit % 64);
  }
  return normal;
}

// The distance of a and b when it is at most kBand, else kBand + 1: only the
// cells within kBand of the diagonal can hold such a distance, so the cost
// is a few cells per character however long the texts are.
constexpr int kBand = 2;

// Levenshtein distance that keeps only five cells of each row, with values capped at kOver. For
// "ab" and "abc" the rows run from 3,3,0,1,2 through 3,1,0,1,2 to 2,1,0,1,3, and the answer is at
// slot 3 - 2 + 2 = 3, which holds 1. The length check on entry keeps that last slot inside the
// row.
int bandedDistance(const Characters& a, const Characters& b) {
  const auto la = static_cast<int64_t>(a.size()), lb = static_cast<int64_t>(b.size());
  if (la - lb > kBand || lb - la > kBand) return kBand + 1;
  constexpr int kOver = kBand + 1;
  constexpr int kWidth = 2 * kBand + 1;
  // Cell (i, j) of the matrix is at row[j - i + kBand].
  std::array<int, kWidth> previous, current;
  previous.fill(kOver);
  for (int64_t j = 0; j <= std::min<int64_t>(lb, kBand); ++j) previous[j + kBand] = static_cast<int>(j);
  for (int64_t i = 1; i <= la; ++i) {
    current.fill(kOver);
    int least = kOver;
    for (int64_t j = std::max<int64_t>(0, i - kBand); j <= std::min<int64_t>(lb, i + kBand); ++j) {
      const int64_t slot = j - i + kBand;
      int cell;
      if (j == 0) {
        cell = static_cast<int>(std::min<int64_t>(i, kOver));
      } else {
        // Slots shift by one column per row, so the diagonal neighbour has the same slot in
        // previous and the cell above has slot + 1. Neighbours outside the band are skipped, as
        // they count as over the limit.
        cell = previous[slot] + (a[i - 1] == b[j - 1] ? 0 : 1);  // diagonal
        if (slot + 1 < kWidth) cell = std::min(cell, previous[slot + 1] + 1);  // above
        if (slot > 0) cell = std::min(cell, current[slot - 1] + 1);           // left
      }
      current[slot] = std::min(cell, kOver);
      least = std::min(least, current[slot]);
    }
    // No later cell can be smaller than the least of this row, so the result is already over the
    // limit.
    if (least >= kOver) return kOver;
    previous = current;
  }
  return previous[lb - la + kBand];
}

// popcount(x) > k in k steps: without a popcount instruction std::popcount
// is a library call, and this runs once per name of a near length.
template <int k>
bool moreBitsThan(uint64_t x) {
  // Each step clears the lowest set bit, and zero stays zero. With k = 4, five set bits leave one
  // and the answer is true.
  for (int i = 0; i < k; ++i) x &= x - 1;
  return x != 0;
}

// Whether b begins with a, character for character.
bool beginsWith(const ColumnNames::Normal& b, const ColumnNames::Normal& a) {
  if (a.characters() > b.characters()) return false;
  if (a.characters() == 0) return true;
  // The byte prefix may stop inside a character: "x" starts the bytes of x with a combining
  // circumflex, yet that is one character ending later. Comparing the ends rejects it.
  return std::string_view(b.text).starts_with(a.text) && b.ends[a.characters() - 1] == a.text.size();
}

}  // namespace

ColumnNames::ColumnNames(std::vector<std::string> names) : names_(std::move(names)) {
  normals_.reserve(names_.size());
  canonical_.reserve(names_.size());
  loose_.reserve(names_.size());
  byText_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    const auto position = static_cast<int64_t>(i);
    // emplace keeps the entry already there, so among canonically equal names the first position
    // wins.
    canonical_.emplace(queryCanonical(names_[i]), position);
    normals_.push_back(normalOf(names_[i]));
    loose_[normals_.back().text].push_back(position);
    byLength_[normals_.back().characters()].push_back({normals_.back().present, position});
    byText_.push_back(position);
    longest_ = std::max(longest_, normals_.back().characters());
  }
  std::stable_sort(byText_.begin(), byText_.end(), [&](int64_t x, int64_t y) {
    return normals_[static_cast<size_t>(x)].text < normals_[static_cast<size_t>(y)].text;
  });
}

ColumnLookup ColumnNames::lookup(std::string_view written) const {
  // Exact equality goes first so that it settles loose ties. With columns "User ID" and "user_id",
  // writing "user_id" finds the second, while "userid" matches both loosely and is refused with a
  // message naming them.
  if (auto exact = canonical_.find(queryCanonical(written)); exact != canonical_.end()) {
    return ColumnLookup::found(exact->second);
  }
  const Normal w = normalOf(written);
  if (auto loose = loose_.find(w.text); loose != loose_.end()) {
    const std::vector<int64_t>& matches = loose->second;
    if (matches.size() == 1) return ColumnLookup::found(matches.front());
    std::string message = matches.size() == 2 ? "Two" : std::to_string(matches.size());
    message += " columns match '" + std::string(written) + "': ";
    for (size_t k = 0; k < matches.size(); ++k) {
      if (k > 0) message += ", ";
      message += names_[static_cast<size_t>(matches[k])];
    }
    message += ". Use the exact name in quotes.";
    return ColumnLookup::missing(std::move(message), true);
  }

  // The nearest candidate: a name within kBand edits (its length within
  // kBand of w's), or one that begins with w, whose distance is then the
  // difference of the lengths. The smaller distance wins, then the earlier
  // name.
  int64_t best = -1;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  // Ties go to the lower position, so the result does not depend on the order in which buckets and
  // prefixes are visited. A name offered by both searches gets the same distance twice.
  auto offer = [&](int64_t position, int64_t distance) {
    if (distance < bestDistance || (distance == bestDistance && position < best)) {
      best = position;
      bestDistance = distance;
    }
  };
  const Characters wc{w.text, w.ends};
  const auto length = static_cast<int64_t>(w.characters());
  for (int64_t l = std::max<int64_t>(0, length - kBand); l <= length + kBand; ++l) {
    auto bucket = byLength_.find(static_cast<size_t>(l));
    if (bucket == byLength_.end()) continue;
    for (const Present& p : bucket->second) {
      // One edit changes at most two bits, so two edits change at most four; a name differing in
      // five or more is skipped without computing its distance.
      if (moreBitsThan<2 * kBand>(p.bits ^ w.present)) continue;
      const Normal& n = normals_[static_cast<size_t>(p.position)];
      const int distance = bandedDistance(wc, Characters{n.text, n.ends});
      if (distance <= kBand) offer(p.position, distance);
    }
  }
  // An empty form is a prefix of every name and would suggest one at random length, so it is left
  // to the distance search.
  if (!w.text.empty()) {
    auto from = std::lower_bound(byText_.begin(), byText_.end(), w.text, [&](int64_t x, const std::string& t) {
      return normals_[static_cast<size_t>(x)].text < t;
    });
    for (auto it = from; it != byText_.end(); ++it) {
      const Normal& n = normals_[static_cast<size_t>(*it)];
      // Names sharing a prefix are adjacent in sorted order, so the first that lacks it ends the
      // scan. "cust" reaches "customername" at distance 8, which wins only if nothing nearer was
      // offered.
      if (!std::string_view(n.text).starts_with(w.text)) break;
      if (beginsWith(n, w)) {
        offer(*it, static_cast<int64_t>(n.characters()) - length);
      }
    }
  }
  if (best >= 0) {
    return ColumnLookup::missing("No column '" + std::string(written) + "'. Did you mean " +
                                     names_[static_cast<size_t>(best)] + "?",
                                 true);
  }
  return ColumnLookup::missing("No column '" + std::string(written) + "'.", false);
}

namespace QueryEngine {

ColumnLookup columnIndex(std::string_view name, const std::vector<std::string>& names) {
  // The first exact name ends the search before any loose form is made.
  const std::string canonical = queryCanonical(name);
  for (size_t i = 0; i < names.size(); ++i) {
    if (queryCanonical(names[i]) == canonical) return ColumnLookup::found(static_cast<int64_t>(i));
  }
  return ColumnNames(names).lookup(name);
}

std::string normalizedName(std::string_view text) { return looseForm(text).text; }

// Compares canonical forms without lowercasing, so "ID" and "id" are 2 apart. Unlike
// bandedDistance it has no cap and gives the full distance.
int64_t editDistance(std::string_view a, std::string_view b) {
  const std::string ta = queryCanonical(a), tb = queryCanonical(b);
  const std::vector<uint32_t> ea = characterEnds(ta), eb = characterEnds(tb);
  const Characters ca{ta, ea}, cb{tb, eb};
  if (ca.size() == 0) return static_cast<int64_t>(cb.size());
  if (cb.size() == 0) return static_cast<int64_t>(ca.size());
  std::vector<int64_t> row(cb.size() + 1);
  for (size_t j = 0; j <= cb.size(); ++j) row[j] = static_cast<int64_t>(j);
  for (size_t r = 1; r <= ca.size(); ++r) {
    // One row serves for the whole matrix: diagonal saves the previous row's value at j - 1, which
    // the loop has already overwritten.
    int64_t diagonal = row[0];
    row[0] = static_cast<int64_t>(r);
    for (size_t j = 1; j <= cb.size(); ++j) {
      const int64_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (ca[r - 1] == cb[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[cb.size()];
}

QueryError unknownTab(std::string_view written, QueryRange range, std::string_view original,
                      const std::vector<std::pair<int64_t, std::optional<std::string>>>& tabs) {
  std::string message = "No tab '" + std::string(written) + "'. Open tabs: tab-0";
  if (!original.empty()) message += " (" + std::string(original) + ")";
  // Sorting pointers leaves the caller's list as it is and copies no names. With original
  // "sales.csv" and tabs 2 (unnamed) and 1 ("EU"), the list reads "tab-0 (sales.csv), EU, tab-2."
  std::vector<const std::pair<int64_t, std::optional<std::string>>*> ordered;
  ordered.reserve(tabs.size());
  for (const auto& tab : tabs) ordered.push_back(&tab);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* x, const auto* y) { return x->first < y->first; });
  for (const auto* tab : ordered) {
    message += ", ";
    message += tab->second ? *tab->second : "tab-" + std::to_string(tab->first);
  }
  message += ".";
  return QueryError(std::move(message), range);
}

}  // namespace QueryEngine

}  // namespace tsr
