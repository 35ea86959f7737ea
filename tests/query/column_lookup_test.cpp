/*
 * Checks how a written column name is matched to a list: by canonical equality, then by a
 * normalised form, and last by nearness, which gives only a hint. Fixed cases pin down results and
 * the wording of messages. Random cases compare the one-off lookup and the prepared list with a
 * plain lookup written here. That plain lookup borrows editDistance and the normalising helpers
 * from the code under test, so editDistance has its own check against a full matrix.
 */
#include "core/query/column_lookup.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/character_counter.h"
#include "core/query/query_text.h"

namespace tsr {
namespace {

using Names = std::vector<std::string>;

struct LookupCase {
  Names names;
  std::string written;
  ColumnLookup expected;
};

TEST(ColumnLookupTest, WrittenNamesResolveOrExplainWhyNot) {
  // A found result carries the position in the list, and the flag of a missing one is true when
  // the message names columns to use instead. Exact equality is tried first, so "First Name"
  // resolves even beside first_name, while "firstname" equals both only once normalised and is
  // ambiguous.
  const std::vector<LookupCase> cases = {
      {{"Region", "Sales"}, "Region", ColumnLookup::found(0)},
      {{"Region", "Sales"}, "REGION", ColumnLookup::found(0)},
      {{"Region", "Sales"}, "sa les", ColumnLookup::found(1)},
      {{"First Name", "first_name"}, "firstname",
       ColumnLookup::missing("Two columns match 'firstname': First Name, first_name. Use the exact "
                             "name in quotes.",
                             true)},
      {{"First Name", "first_name"}, "First Name", ColumnLookup::found(0)},
      {{"first_name", "First Name"}, "First Name", ColumnLookup::found(1)},
      {{"Total", "to_tal", "x", "TOTAL "}, "total",
       ColumnLookup::missing("3 columns match 'total': Total, to_tal, TOTAL . Use the exact name in "
                             "quotes.",
                             true)},
      {{"Quantity", "Price"}, "Qantity",
       ColumnLookup::missing("No column 'Qantity'. Did you mean Quantity?", true)},
      {{"Description", "Desk"}, "desc",
       ColumnLookup::missing("No column 'desc'. Did you mean Desk?", true)},
      {{"Description", "Other"}, "desc",
       ColumnLookup::missing("No column 'desc'. Did you mean Description?", true)},
      {{"ab", "ac"}, "ax", ColumnLookup::missing("No column 'ax'. Did you mean ab?", true)},
      {{"Amount"}, "xyz", ColumnLookup::missing("No column 'xyz'.", false)},
      {{}, "Amount", ColumnLookup::missing("No column 'Amount'.", false)},
      // A lone space is empty once normalised: short names are near, no
      // prefix counts.
      {{"Region", "id"}, " ", ColumnLookup::missing("No column ' '. Did you mean id?", true)},
      {{"Region", "Sales"}, " ", ColumnLookup::missing("No column ' '.", false)},
      // Canonically equal texts are the same name; the message keeps what
      // was written.
      {{"Caf\xC3\xA9"}, "Cafe\xCC\x81", ColumnLookup::found(0)},
      {{"CAF\xC3\x89"}, "cafe\xCC\x81", ColumnLookup::found(0)},
      {{"Stra\xC3\x9F" "e"}, "Strase",
       ColumnLookup::missing("No column 'Strase'. Did you mean Stra\xC3\x9F" "e?", true)},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.written);
    // The one-off lookup and the prepared list must give the same answer, down to the message.
    EXPECT_EQ(QueryEngine::columnIndex(c.written, c.names), c.expected);
    EXPECT_EQ(ColumnNames(c.names).lookup(c.written), c.expected);
  }
}

TEST(ColumnLookupTest, NormalFormsAndDistances) {
  // A space or underscore is removed only where it is a whole character. With a combining mark
  // after it, the two form one other character, which stays.
  const std::array<std::pair<std::string_view, std::string_view>, 7> normal = {{
      {"First Name", "firstname"},
      {"__a_B c__", "abc"},
      {"a\tb\xC2\xA0" "c", "a\tb\xC2\xA0" "c"},  // other white space stays
      {"\xC4\xB0", "i\xCC\x87"},                  // full lowercase mapping
      {" \xCC\x81x", " \xCC\x81x"},                // a space with a mark is another character
      {"e_\xCC\x81", "e_\xCC\x81"},                // "_" + mark stays one character
      {"", ""},
  }};
  for (const auto& [text, expected] : normal) {
    // The expected text goes through queryCanonical too, so the table may hold composed or
    // decomposed forms.
    EXPECT_EQ(QueryEngine::normalizedName(text), queryCanonical(expected)) << text;
  }

  struct DistanceCase {
    std::string_view a, b;
    int64_t distance;
  };
  // Distances count characters as a reader sees them, not bytes or code points, so an emoji losing
  // its tone is one replacement. Swapping two neighbours has no edit of its own: ab to ba costs 2.
  const std::array<DistanceCase, 8> distances = {{
      {"kitten", "sitting", 3},
      {"", "abc", 3},
      {"abc", "", 3},
      {"ab", "ba", 2},
      {"\xC3\xA9", "e\xCC\x81", 0},                                  // canonically equal
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8D", 1},  // one emoji with its tone
      {"e\xCC\x81", "e", 1},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "x", "x", 1},              // a flag is one character
  }};
  for (const DistanceCase& c : distances) {
    EXPECT_EQ(QueryEngine::editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
}

TEST(ColumnLookupTest, UnknownTabListsTheOpenTabs) {
  struct TabCase {
    std::string written;
    std::string original;
    std::vector<std::pair<int64_t, std::optional<std::string>>> tabs;
    std::string message;
  };
  // The original comes first as tab-0, with its name in brackets unless that is empty. The other
  // tabs follow by number, not in the order given: 3 and 1 come out as tab-1, Totals. A tab
  // without a name shows its number instead.
  const std::vector<TabCase> cases = {
      {"tab-9", "sales.csv", {{3, "Totals"}, {1, std::nullopt}},
       "No tab 'tab-9'. Open tabs: tab-0 (sales.csv), tab-1, Totals."},
      {"x", "", {}, "No tab 'x'. Open tabs: tab-0."},
      // Equal numbers keep their order; an empty name still shows as a name.
      {"Q", "Untitled", {{2, "b"}, {2, "a"}, {1, ""}},
       "No tab 'Q'. Open tabs: tab-0 (Untitled), , b, a."},
  };
  for (const TabCase& c : cases) {
    // The range {5, 10} is handed in to be carried by the error unchanged.
    const QueryError error = QueryEngine::unknownTab(c.written, {5, 10}, c.original, c.tabs);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.range(), (QueryRange{5, 10}));
  }
}

// The characters of a text, from its NFC form, by the test's own walk.
std::vector<std::string> characters(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(queryCanonical(text));
  std::unique_ptr<icu::BreakIterator> it = newCharacterIterator();
  // The iterator refers to this string and does not own it, so the string must stay alive and
  // unchanged during the walk.
  it->setText(unicode);
  std::vector<std::string> out;
  int32_t begin = it->first();
  // Each step takes the text between two neighbouring boundaries. For an empty text the first
  // next() is already DONE, so the list stays empty.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; begin = end, end = it->next()) {
    std::string c;
    unicode.tempSubStringBetween(begin, end).toUTF8String(c);
    out.push_back(std::move(c));
  }
  return out;
}

// Computes the edit distance with the whole table kept: d[i][j] is the distance between the first
// i characters of a and the first j of b, so the answer stands in the last cell.
int64_t matrixDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<int64_t>> d(a.size() + 1, std::vector<int64_t>(b.size() + 1));
  // Against an empty text the distance is the length, since each character is removed, or added in
  // the row below.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int64_t>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // Takes the cheapest of removing, adding and replacing, where replacing equal characters is
      // free. Going row by row ensures that the three cells read here are already filled.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return d[a.size()][b.size()];
}

// The lookup step by step, with the full distance to every name.
ColumnLookup plainLookup(const std::string& w, const Names& names) {
  // This pass must finish before any normalising, so that a name written exactly is not called
  // ambiguous. Among canonically equal names the first wins.
  for (size_t i = 0; i < names.size(); ++i) {
    if (queryCanonical(names[i]) == queryCanonical(w)) return ColumnLookup::found(static_cast<int64_t>(i));
  }
  const std::string wn = QueryEngine::normalizedName(w);
  // All matches are gathered, not just the first, because one match is an answer and several are
  // an error that lists them.
  std::vector<size_t> matches;
  for (size_t i = 0; i < names.size(); ++i) {
    if (QueryEngine::normalizedName(names[i]) == wn) matches.push_back(i);
  }
  if (matches.size() == 1) return ColumnLookup::found(static_cast<int64_t>(matches[0]));
  if (matches.size() > 1) {
    // Two is spelled out and larger counts are digits. The names follow in list order just as they
    // stand, so "TOTAL " keeps its trailing space in the message.
    std::string m = (matches.size() == 2 ? std::string("Two") : std::to_string(matches.size())) +
                    " columns match '" + w + "': ";
    for (size_t k = 0; k < matches.size(); ++k) m += (k ? ", " : "") + names[matches[k]];
    return ColumnLookup::missing(m + ". Use the exact name in quotes.", true);
  }
  const std::vector<std::string> wc = characters(wn);
  int64_t best = -1, bestDistance = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string nn = QueryEngine::normalizedName(names[i]);
    const int64_t d = QueryEngine::editDistance(wn, nn);
    const std::vector<std::string> nc = characters(nn);
    // An empty written name would be a prefix of everything, so it is ruled out. The size test
    // keeps std::equal from reading past the end of nc. Comparing whole characters stops a letter
    // from being a prefix of the same letter with a mark.
    const bool prefix = !wc.empty() && nc.size() >= wc.size() && std::equal(wc.begin(), wc.end(), nc.begin());
    // Being near or a prefix only admits a name; the distance then decides. For "desc",
    // Description enters as a prefix at distance 7 and Desk at distance 1, so Desk wins. The
    // strict comparison keeps the earlier of equals: "ax" suggests ab, not ac.
    if ((d <= 2 || prefix) && (best < 0 || d < bestDistance)) {
      best = static_cast<int64_t>(i);
      bestDistance = d;
    }
  }
  if (best >= 0) {
    return ColumnLookup::missing("No column '" + w + "'. Did you mean " + names[static_cast<size_t>(best)] + "?", true);
  }
  return ColumnLookup::missing("No column '" + w + "'.", false);
}

// Pieces that make hard names: marks alone and on letters, precomposed and
// decomposed forms, emoji with modifiers, flags, spaces and underscores.
constexpr std::array<std::string_view, 18> kPieces = {
    "a", "b", "c", "A", " ", "_", "\xC3\xA9", "e\xCC\x81", "e", "\xCC\x81", "\xC3\x9F",
    "\xC4\xB0", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
    "\xE2\x80\x8D", "\t", "x"};

std::string randomName(std::mt19937& random, int most) {
  std::string name;
  // Counts pieces, not characters: a mark can join the piece before it, and 0 gives the empty
  // name.
  const int length = std::uniform_int_distribution<int>(0, most)(random);
  for (int k = 0; k < length; ++k) {
    name += kPieces[std::uniform_int_distribution<size_t>(0, kPieces.size() - 1)(random)];
  }
  return name;
}

// Changes a few pieces of a name, so that written names land near the list.
std::string mutated(std::mt19937& random, const std::string& name) {
  std::string out = name;
  const int edits = std::uniform_int_distribution<int>(0, 3)(random);
  for (int k = 0; k < edits; ++k) {
    // The position counts bytes and may equal the size, which makes an insertion at the very end
    // possible.
    const size_t at = std::uniform_int_distribution<size_t>(0, out.size())(random);
    const std::string_view piece = kPieces[std::uniform_int_distribution<size_t>(0, kPieces.size() - 1)(random)];
    switch (std::uniform_int_distribution<int>(0, 2)(random)) {
      case 0: out.insert(at, piece); break;
      // Overwrites as many bytes as the piece has. The min is needed because substr throws when
      // its start lies past the end, as it would for a piece longer than the rest.
      case 1: out = out.substr(0, at) + std::string(piece) + out.substr(std::min(out.size(), at + piece.size())); break;
      default: out.append(piece); break;
    }
  }
  // Cutting inside a sequence leaves bad bytes; those are fine for the
  // lookups but the plain walk wants valid text, so they become U+FFFD.
  return queryCanonical(out);
}

TEST(ColumnLookupTest, BandedAndPreparedLookupsEqualThePlainOne) {
  // A fixed seed repeats the same names on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261226);
  for (int round = 0; round < 600; ++round) {
    Names names;
    const int count = std::uniform_int_distribution<int>(0, 8)(random);
    for (int k = 0; k < count; ++k) names.push_back(randomName(random, 6));
    // Built once and asked six times, so a lookup that disturbed the prepared state would show in
    // a later one.
    const ColumnNames prepared(names);
    for (int k = 0; k < 6; ++k) {
      // The first name of each round is drawn afresh; the others are altered list names, which
      // land near a match. The test for an empty list must come first, since size() - 1 would wrap
      // round to a huge index.
      std::string written = names.empty() || k == 0 ? randomName(random, 5)
                            : mutated(random, names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(random)]);
      SCOPED_TRACE(written);
      const ColumnLookup expected = plainLookup(written, names);
      EXPECT_EQ(QueryEngine::columnIndex(written, names), expected);
      EXPECT_EQ(prepared.lookup(written), expected);
    }
  }
}

TEST(ColumnLookupTest, EditDistanceEqualsTheFullMatrix) {
  std::mt19937 random(7);
  for (int round = 0; round < 1500; ++round) {
    const std::string a = randomName(random, 8), b = randomName(random, 8);
    // The expected value uses this file's own split into characters and full table, so it does not
    // depend on any shortcut in editDistance.
    EXPECT_EQ(QueryEngine::editDistance(a, b), matrixDistance(characters(a), characters(b))) << a << " / " << b;
  }
}

TEST(ColumnLookupTest, LongWrittenNamesStayNearTheirNames) {
  // Tens of thousands of characters: near by prefix, and near within two
  // edits of a long name.
  const std::string long1(30000, 'q');
  const Names names = {"id", long1 + "zz", long1 + "y"};
  // Both long names start with the written one, at distances 2 and 1, so the later but nearer one
  // is suggested.
  EXPECT_EQ(QueryEngine::columnIndex(long1, names),
            ColumnLookup::missing("No column '" + long1 + "'. Did you mean " + long1 + "y?", true));
  // Removing the x gives the name ending in zz, distance 1; the one ending in y is 3 away.
  EXPECT_EQ(QueryEngine::columnIndex(long1 + "xzz", names),
            ColumnLookup::missing("No column '" + long1 + "xzz'. Did you mean " + long1 + "zz?", true));
  // The ending abc is 3 edits from both long names, and neither name starts with the written text,
  // so there is no hint.
  EXPECT_EQ(QueryEngine::columnIndex(long1 + "abc", names).hinted, false);
}

}  // namespace
}  // namespace tsr
