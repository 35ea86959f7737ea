/*
 * Checks a per-locale table that turns texts into byte keys, so that comparing bytes can stand in
 * for the locale's own comparison. The rule is one-sided: keys that differ must order as the
 * comparison does, while equal keys settle nothing. The first tests feed the builder small
 * artificial orders whose right answers are known, including some that no table can hold. The
 * later ones build tables for real ICU locales and check their keys against the collator on fixed,
 * random and exhaustively listed texts. A locale may have no table, so tests that need one assert
 * it or skip.
 */
#include "core/view/text_collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unicode/utf8.h>

namespace tsr {
namespace {

// The macro checks neither the buffer nor the scalar: four bytes is the longest UTF-8 sequence,
// and callers must pass a valid scalar value. The bytes have no terminator, so the string needs
// the length.
std::string utf8(uint32_t scalar) {
  char bytes[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, scalar);
  return std::string(bytes, static_cast<size_t>(length));
}

// A made-up case-insensitive order: each character has a list of weights
// (empty: ignored) and texts compare by their weight lists. ASCII sorts in
// scalar order with letters folded; extended characters are ignorable unless
// given weights.
struct MadeUpOrder {
  std::map<uint32_t, std::vector<int>> extended;
  std::optional<char> ignorableASCII;
  std::optional<std::pair<std::string, int>> unit;  // two letters sorted as one
  std::optional<uint32_t> fickle;                    // like 'a', but like "zz" before a letter

  // Steps of 1000 leave room between neighbours: a is 97000 and b 98000, so a test can place
  // extended letters between them. A gets 97000 as well.
  static int ascii(uint32_t c) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return static_cast<int>(c) * 1000;
  }

  // Decodes the whole text first, because the pair rule and the fickle letter both look one
  // character ahead.
  std::vector<int> weights(std::string_view text) const {
    std::vector<uint32_t> scalars;
    for (int32_t at = 0, length = static_cast<int32_t>(text.size()); at < length;) {
      UChar32 c;
      // Moves at past the sequence. Malformed bytes give a negative value, which after the cast
      // matches no rule below and so adds no weight.
      U8_NEXT(text.data(), at, length, c);
      scalars.push_back(static_cast<uint32_t>(c));
    }
    std::vector<int> out;
    for (size_t i = 0; i < scalars.size(); ++i) {
      const uint32_t c = scalars[i];
      // The pair is tried before its letters one by one, and only in the exact case given.
      if (unit && i + 1 < scalars.size() && scalars[i] == static_cast<uint32_t>(unit->first[0]) &&
          scalars[i + 1] == static_cast<uint32_t>(unit->first[1])) {
        out.push_back(unit->second);
        ++i;
      } else if (fickle && c == *fickle) {
        // The bound below 0x80 keeps the argument within what std::isalpha accepts.
        const bool letterNext =
            i + 1 < scalars.size() && scalars[i + 1] < 0x80 && std::isalpha(static_cast<int>(scalars[i + 1]));
        if (letterNext) out.insert(out.end(), {ascii('z'), ascii('z')});
        else out.push_back(ascii('a'));
      } else if (c < 0x80) {
        if (ignorableASCII && c == static_cast<uint32_t>(*ignorableASCII)) continue;
        out.push_back(ascii(c));
      } else if (auto found = extended.find(c); found != extended.end()) {
        out.insert(out.end(), found->second.begin(), found->second.end());
      }
    }
    return out;
  }

  int operator()(std::string_view x, std::string_view y) const {
    const auto a = weights(x), b = weights(y);
    if (a == b) return 0;
    return a < b ? -1 : 1;
  }
};

// The lambda holds its own copy of the order. The result is empty when the order cannot be put
// into a table.
std::optional<TextCollation::Table> buildWith(const MadeUpOrder& order) {
  return TextCollation::Builder([order](std::string_view x, std::string_view y) {
           return order(x, y);
         }).build();
}

// An entry's low byte is a weight; the bits from 24 up hold the number of weights. The cast keeps
// a negative char from indexing outside the table.
uint32_t weightOf(const TextCollation::Table& table, char c) {
  return table[static_cast<uint8_t>(c)] & 0xFF;
}

// A table gives each character its weights regardless of neighbours, so it cannot place ch between
// h and i. An ASCII character without a weight, here the hyphen, makes the whole build fail,
// unlike an ignored extended letter.
TEST(TextCollationBuilderTest, ComparisonsNoTableCanHold) {
  MadeUpOrder ignoredHyphen;
  ignoredHyphen.ignorableASCII = '-';
  MadeUpOrder chAsLetter;
  chAsLetter.unit = {"ch", MadeUpOrder::ascii('h') + 500};
  for (const MadeUpOrder& order : {ignoredHyphen, chAsLetter}) EXPECT_EQ(buildWith(order), std::nullopt);
}

TEST(TextCollationBuilderTest, PlacesExtendedLetters) {
  MadeUpOrder order;
  order.extended[0xDF] = {MadeUpOrder::ascii('s'), MadeUpOrder::ascii('s')};  // ß like ss
  order.extended[0xE1] = {MadeUpOrder::ascii('a')};                           // á like a
  order.extended[0xDE] = {MadeUpOrder::ascii('z') + 500};                     // Þ after z
  order.extended[0xFE] = {MadeUpOrder::ascii('z') + 500};                     // þ the same
  order.extended[0xF0] = {MadeUpOrder::ascii('z') + 600};                     // ð after þ
  const auto table = buildWith(order);
  ASSERT_TRUE(table);

  const uint32_t s = weightOf(*table, 's');
  EXPECT_EQ((*table)[0xDF], 2 * TextCollation::kOneByte + s + s * 0x100);
  EXPECT_EQ((*table)[0xE1], (*table)['a']);
  EXPECT_EQ((*table)[0xDE], (*table)[0xFE]);
  // The comparisons below show that the new letters got weights of their own between z and {, the
  // next ASCII character.
  const uint32_t thorn = (*table)[0xDE] & 0xFF, eth = (*table)[0xF0] & 0xFF;
  EXPECT_GT(thorn, weightOf(*table, 'z'));
  EXPECT_LT(thorn, eth);
  EXPECT_LT(eth, weightOf(*table, '{'));
  EXPECT_EQ((*table)[0xE9], TextCollation::kIgnorable);  // not given weights: ignored
  // Control characters hold zero, which means that no key can be made; kIgnorable instead lets the
  // key be made and adds nothing to it.
  for (uint32_t c = 0; c < 0x20; ++c) EXPECT_EQ((*table)[c], 0u) << c;

  // Every character of the table compares by its entry as the order does.
  for (uint32_t a = 0x20; a < TextCollation::kTableSize; ++a) {
    for (uint32_t b : {uint32_t{'a'}, uint32_t{'s'}, uint32_t{'z'}, uint32_t{'~'}, 0xDFu, 0xF0u}) {
      if ((*table)[a] == 0 || (*table)[a] == TextCollation::kIgnorable) continue;
      std::vector<uint8_t> ka, kb;
      const std::string ta = utf8(a), tb = utf8(b);
      TextCollation::key(*table, reinterpret_cast<const uint8_t*>(ta.data()), ta.size(), false, ka);
      TextCollation::key(*table, reinterpret_cast<const uint8_t*>(tb.data()), tb.size(), false, kb);
      const int byKeys = TextCollation::compareKeys(ka, kb);
      if (byKeys != 0) {
        EXPECT_EQ(byKeys, order(ta, tb)) << a << " " << b;
      }
    }
  }
}

TEST(TextCollationBuilderTest, CheckRunsDropAnInconsistentLetter) {
  MadeUpOrder order;
  order.fickle = 0xE6;  // æ: like a before a space or '~', like zz before a letter
  order.extended[0xDF] = {MadeUpOrder::ascii('s'), MadeUpOrder::ascii('s')};
  const auto table = buildWith(order);
  ASSERT_TRUE(table);
  // The build gives up this one letter and keeps the rest of the table.
  EXPECT_EQ((*table)[0xE6], 0u);
  for (uint32_t c = 0x20; c <= 0x7E; ++c) EXPECT_GE((*table)[c], TextCollation::kOneByte) << c;
  TextCollation::Builder builder([order](std::string_view x, std::string_view y) { return order(x, y); });
  // check answers true when its runs find a disagreement, so the finished table gives false.
  EXPECT_FALSE(builder.check(*table, 1));

  // The letter's placement alone is what the runs caught.
  auto withLetter = *table;
  // Sorting like a is right for æ before a space but wrong before a letter, so the runs must
  // object to this entry.
  withLetter[0xE6] = withLetter['a'];
  EXPECT_TRUE(builder.check(withLetter, 1));
}

TEST(TextCollationBuilderTest, ManyExtendedGroupsLeaveASCIIWithWeightsBelow255) {
  MadeUpOrder order;
  // 300 characters of their own between a and b: too many weights for a byte.
  for (uint32_t i = 0; i < 300; ++i) order.extended[0x100 + i] = {MadeUpOrder::ascii('a') + 1 + static_cast<int>(i)};
  const auto table = buildWith(order);
  ASSERT_TRUE(table);
  uint32_t highest = 0;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) {
    const uint32_t entry = (*table)[c];
    ASSERT_EQ(entry >> 24, 1u) << c;
    // Keeps all bits below the count, so the upper limit also proves that no second weight is
    // stored.
    const uint32_t weight = entry & 0xFFFFFF;
    EXPECT_GE(weight, 1u);
    EXPECT_LE(weight, 254u);
    highest = std::max(highest, weight);
    for (uint32_t d = 0x20; d <= 0x7E; ++d) {
      const uint32_t other = (*table)[d] & 0xFFFFFF;
      const int byWeights = weight < other ? -1 : (weight == other ? 0 : 1);
      EXPECT_EQ(byWeights, order(utf8(c), utf8(d))) << c << " " << d;
    }
  }
  // 95 printable characters less 26 capitals folded into small letters make 69 groups, so the
  // weights run from 1 to 69 without gaps.
  EXPECT_EQ(highest, 95u - 26u);  // one group per character, letters folded
  // The extended letters are dropped so that the ASCII weights still fit in a byte.
  for (uint32_t c = 0x80; c < TextCollation::kTableSize; ++c) EXPECT_EQ((*table)[c], 0u) << c;
}

// ---- The real locales ----

std::vector<uint8_t> keyOf(const TextCollation& collation, std::string_view text, int* answer,
                           bool windows1252 = false) {
  std::vector<uint8_t> key;
  *answer = collation.key(reinterpret_cast<const uint8_t*>(text.data()), text.size(), windows1252, key);
  return key;
}

TEST(TextCollationTest, KeysOfTexts) {
  const TextCollation collation(icu::Locale("en_US"));
  ASSERT_NE(collation.table(), nullptr);
  struct Case {
    const char* text;
    bool windows1252;
    // 1 for printable ASCII alone, including the empty text; 0 when other characters of the table
    // take part; -1 when something has no entry or is malformed.
    int answer;
  };
  // Byte 0xE9 appears under both encodings: é in windows-1252, but a cut-off sequence in UTF-8.
  // The é of "éclair" is a literal of its own because the c after it would be read as part of the
  // hex escape.
  const std::array<Case, 13> cases = {{
      {"", false, 1},
      {"River stone 7", false, 1},
      {"\xC3\xA9" "clair", false, 0},  // é
      {"a\tb", false, -1},
      {"a\x7F", false, -1},
      {"\x01", false, -1},
      {"\xE2\x82\xAC", false, -1},  // the euro sign: three bytes
      {"\x80", false, -1},
      {"ab\xC3", false, -1},
      {"\xE9", true, 0},
      {"\x80", true, -1},  // U+20AC
      {"\x81", true, -1},  // U+0081, a control
      {"\xE9", false, -1},
  }};
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so an answer left unset fails.
    int answer = 2;
    const auto key = keyOf(collation, c.text, &answer, c.windows1252);
    EXPECT_EQ(answer, c.answer) << c.text;
    if (answer == 1 && std::string_view(c.text).empty()) {
      EXPECT_TRUE(key.empty());
    }
  }

  int a = 0, b = 0;
  // Equal keys from both encodings let texts from either be sorted together.
  EXPECT_EQ(keyOf(collation, "\xE9", &a, true), keyOf(collation, "\xC3\xA9", &b));
  EXPECT_EQ(keyOf(collation, "river", &a), keyOf(collation, "RIVER", &b));
  // The soft hyphen is ignored by the comparison and adds nothing.
  EXPECT_EQ(keyOf(collation, "co\xC2\xADop", &a), keyOf(collation, "coop", &b));
  // These are the answers of the last pair: the soft hyphen leaves the key unchanged but still
  // lowers the answer from 1 to 0.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

// Exact values matter, not just signs: a later test compares them with the result of compare using
// !=.
TEST(TextCollationTest, CompareKeys) {
  const std::vector<uint8_t> ab = {5, 6}, abc = {5, 6, 7}, high = {200}, empty;
  EXPECT_EQ(TextCollation::compareKeys(ab, abc), -1);
  EXPECT_EQ(TextCollation::compareKeys(abc, ab), 1);
  EXPECT_EQ(TextCollation::compareKeys(empty, empty), 0);
  EXPECT_EQ(TextCollation::compareKeys(high, ab), 1);  // unsigned bytes
  EXPECT_EQ(TextCollation::compareKeys(ab, ab), 0);
}

TEST(TextCollationTest, CompareIgnoresCaseAndKeepsAccents) {
  for (const char* name : {"en_US", "de_DE", "en_US_POSIX"}) {
    const TextCollation collation{icu::Locale(name)};
    EXPECT_EQ(collation.compare("river", "RIVER"), 0) << name;
    EXPECT_EQ(collation.compare("a", "B"), -1) << name;
    EXPECT_EQ(collation.compare("B", "a"), 1) << name;
    EXPECT_NE(collation.compare("a", "\xC3\xA1"), 0) << name;
    // Decomposed and composed é are one text.
    EXPECT_EQ(collation.compare("e\xCC\x81", "\xC3\xA9"), 0) << name;
  }
}

// Whatever a table holds, keys that differ must order as the locale does.
TEST(TextCollationTest, TablesAgreeWithTheirLocales) {
  struct Locale {
    const char* name;
    // False accepts either outcome: such a locale is tested if it has a table and passed over if
    // not.
    bool needsTable;
  };
  const std::array<Locale, 7> locales = {{
      {"en_US", true},
      {"de_DE", true},
      {"en_US_POSIX", true},
      {"fr_FR", true},
      {"sv_SE", false},
      {"cs_CZ", false},
      {"th", false},
  }};
  std::mt19937_64 random(2026);
  for (const Locale& locale : locales) {
    const TextCollation collation{icu::Locale(locale.name)};
    const auto* table = collation.table();
    if (locale.needsTable) {
      ASSERT_NE(table, nullptr) << locale.name;
    }
    if (!table) continue;
    // Holds characters with an entry, so each random text gets a key and the answers below cannot
    // be negative.
    std::vector<std::string> pool;
    for (uint32_t c = 0x20; c < TextCollation::kTableSize; ++c)
      if ((*table)[c] != 0) pool.push_back(utf8(c));
    auto text = [&] {
      std::string out;
      for (uint64_t n = random() % 7; n > 0; --n) out += pool[random() % pool.size()];
      return out;
    };
    int disagreements = 0;
    for (int run = 0; run < 20000; ++run) {
      // About one y in four starts with x, which exercises prefixes.
      const std::string x = text(), y = random() % 4 ? text() : x + text();
      int ax = 0, ay = 0;
      const auto kx = keyOf(collation, x, &ax), ky = keyOf(collation, y, &ay);
      ASSERT_GE(ax, 0);
      ASSERT_GE(ay, 0);
      const int byKeys = TextCollation::compareKeys(kx, ky);
      if (byKeys != 0 && byKeys != collation.compare(x, y)) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0) << locale.name;
  }
}

// Every text of one or two characters of U+0000..U+024F: wherever keys
// differ, the collator orders the texts as the keys do. Texts sorted by key
// fall into runs of equal keys; each run's greatest text (by the collator)
// must sort before the next run's least, which by transitivity covers every
// pair. "l" + U+00B7 is a contraction in every locale.
class WholeRangeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeRangeTest, KeysOrderAsTheCollator) {
  const TextCollation collation{icu::Locale(GetParam().c_str())};
  if (!collation.table()) GTEST_SKIP() << "no table";
  std::vector<std::string> texts;
  // 592 characters, alone and in pairs, make 592 + 592 * 592 = 351,056 texts.
  for (uint32_t x = 0; x < TextCollation::kTableSize; ++x) {
    texts.push_back(utf8(x));
    for (uint32_t y = 0; y < TextCollation::kTableSize; ++y) texts.push_back(utf8(x) + utf8(y));
  }
  struct Keyed {
    std::vector<uint8_t> key;
    // Points into texts, which must not grow once keyed is being filled.
    const std::string* text;
  };
  std::vector<Keyed> keyed;
  for (const std::string& text : texts) {
    int answer = 0;
    std::vector<uint8_t> key = keyOf(collation, text, &answer);
    if (answer >= 0) keyed.push_back({std::move(key), &text});
  }
  ASSERT_FALSE(keyed.empty());
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return TextCollation::compareKeys(a.key, b.key) < 0; });
  const auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += std::to_string(c) + " ";
    return out;
  };
  const std::string* previousGreatest = nullptr;
  int disagreements = 0;
  for (size_t at = 0; at < keyed.size() && disagreements < 5;) {
    const std::string* least = keyed[at].text;
    const std::string* greatest = least;
    size_t end = at + 1;
    for (; end < keyed.size() && keyed[end].key == keyed[at].key; ++end) {
      if (collation.compare(*keyed[end].text, *least) < 0) least = keyed[end].text;
      if (collation.compare(*keyed[end].text, *greatest) > 0) greatest = keyed[end].text;
    }
    // A tie counts as a disagreement too, since the keys differ.
    if (previousGreatest && collation.compare(*previousGreatest, *least) >= 0) {
      ++disagreements;
      ADD_FAILURE() << GetParam() << ": keys put [" << hex(*previousGreatest) << "] before [" << hex(*least)
                    << "]";
    }
    previousGreatest = greatest;
    at = end;
  }
}

std::vector<std::string> collatorLocales() {
  int32_t count = 0;
  const icu::Locale* locales = icu::Collator::getAvailableLocales(count);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) names.emplace_back(locales[i].getName());
  // Added even if ICU does not list them. Duplicates must go, since gtest does not allow two tests
  // of one name, and the sort comes first because unique drops only neighbours.
  for (const char* pinned : {"en_US", "de_DE", "sv_SE", "ca_ES", "en_US_POSIX"}) names.emplace_back(pinned);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryLocale, WholeRangeTest, ::testing::ValuesIn(collatorLocales()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest accepts only letters, digits and underscores in these names.
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(TextCollationTest, OneTablePerLocaleAcrossThreads) {
  // Sized in advance, so each thread fills its own slot without a lock and no slot moves.
  std::vector<std::optional<TextCollation>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i].emplace(icu::Locale("nb_NO")); });
  for (auto& thread : threads) thread.join();
  const TextCollation later{icu::Locale("nb_NO")};
  for (const auto& collation : seen) {
    // The locale may or may not have a table; what counts is that all eight threads and the later
    // lookup agree.
    ASSERT_EQ(collation->table() == nullptr, later.table() == nullptr);
    if (later.table()) {
      EXPECT_EQ(*collation->table(), *later.table());
    }
  }
}

}  // namespace
}  // namespace tsr
