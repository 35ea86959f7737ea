/*
 * Checks how CSV bytes become UTF-8 text and go back again, and how one record splits into decoded
 * fields. Several tests run a table of literal cases through one call and compare exact bytes.
 * UTF-16 input takes two steps: transcodeUTF16 first writes its units as UTF-8 style bytes, and
 * the transcodedUTF16 form then decodes those. A lone surrogate survives the first step as three
 * bytes and turns into U+FFFD in the second. Strings holding a zero byte are built with an
 * explicit length, because a plain literal would end at that byte.
 */
#include "core/csv/dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tsr {
namespace {

using Enc = Dialect::Encoding;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::string stringOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

struct DecodeCase {
  TextForm form;
  std::string bytes;
  std::string expected;  // UTF-8
};

TEST(TextFormTest, DecodesEveryByteWithoutFailing) {
  // Forty ASCII bytes on each side put the bad byte 81 in the middle of long plain runs. The C3 A9
  // after it must still decode as one letter, so the windows-1252 fallback applies to the single
  // byte and not to the rest of the text.
  const std::string ascii40(40, 'x');
  // The same bad bytes give different results by form. ED A0 80 is read as three windows-1252
  // characters in the utf8 form but as three U+FFFD in the transcodedUTF16 form.
  const DecodeCase cases[] = {
      {TextForm::utf8, "\xC3\xA9", "\xC3\xA9"},
      {TextForm::utf8, "\xE9", "\xC3\xA9"},                 // windows-1252 fallback
      {TextForm::utf8, "\x80", "\xE2\x82\xAC"},             // U+20AC
      {TextForm::utf8, "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // surrogate: 3 bytes
      {TextForm::utf8, "\xC3", "\xC3\x83"},                 // lead cut by the range end
      {TextForm::utf8, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {TextForm::utf8, ascii40 + "\x81" + ascii40 + "\xC3\xA9", ascii40 + "\xC2\x81" + ascii40 + "\xC3\xA9"},
      {TextForm::utf8, "", ""},
      {TextForm::transcodedUTF16, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {TextForm::transcodedUTF16, "\xE2\x82", "\xEF\xBF\xBD"},  // one maximal subpart
      {TextForm::transcodedUTF16, "\xF0\x9F\x98" "A", "\xEF\xBF\xBD" "A"},
      {TextForm::transcodedUTF16, "a\xC3\xA9", "a\xC3\xA9"},
      {TextForm::windows1252, "\x80\xE9" "A\x81\x9F", "\xE2\x82\xAC\xC3\xA9" "A\xC2\x81\xC5\xB8"},
  };
  for (const auto& c : cases) {
    auto bytes = bytesOf(c.bytes);
    EXPECT_EQ(c.form.decode(bytes, 0, static_cast<int64_t>(bytes.size())), c.expected)
        << "form " << int(c.form.rawValue()) << " bytes of length " << c.bytes.size();
  }
  // A range inside a buffer reads only that range.
  auto bytes = bytesOf("ab\xC3\xA9" "cd");
  // The range holds only C3, since its partner A9 lies at offset 3, just past the end. C3 alone
  // falls back to U+00C3, which is C3 83 in UTF-8.
  EXPECT_EQ(TextForm(TextForm::utf8).decode(bytes, 2, 3), "\xC3\x83");
}

struct TranscodeCase {
  std::string utf16;
  bool bigEndian;
  std::string utf8;
};

TEST(EncodingTest, TranscodesUTF16KeepingLoneSurrogates) {
  const TranscodeCase cases[] = {
      {std::string("\x3D\xD8\x00\xDE", 4), false, "\xF0\x9F\x98\x80"},
      {std::string("\xD8\x3D\xDE\x00", 4), true, "\xF0\x9F\x98\x80"},
      {std::string("\x3D\xD8\x41\x00", 4), false, "\xED\xA0\xBD" "A"},
      {std::string("\x00\xDC", 2), false, "\xED\xB0\x80"},  // lone low surrogate
      {std::string("\x3D\xD8", 2), false, "\xED\xA0\xBD"},  // high surrogate last
      {std::string("\x41\x00\x42", 3), false, "A\xEF\xBF\xBD"},  // final odd byte
      {std::string("\xE9\x00\xAC\x20", 4), false, "\xC3\xA9\xE2\x82\xAC"},
      {std::string("\x00\x2C", 2), true, ","},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto bytes = bytesOf(c.utf16);
    EXPECT_EQ(stringOf(Enc::transcodeUTF16(bytes, 0, static_cast<int64_t>(bytes.size()),
                                           c.bigEndian)),
              c.utf8);
  }
  // Long runs mixing ASCII with every other kind of unit, in both byte orders,
  // with a pair across a block of 4,096 units.
  for (bool bigEndian : {false, true}) {
    // The loop adds one unit per step, so the pair added at step 4095 takes units 4095 and 4096
    // and straddles the block edge. The finished input has 9,001 units and one odd byte.
    std::vector<uint16_t> units;
    std::string expected;
    for (int i = 0; i < 9000; ++i) {
      // The first matching divisor wins, so 713, which is 23 times 31, gives kind 1. Steps that
      // match none are plain ASCII, which leaves runs of up to 22 letters between the other units.
      const int kind = i % 23 == 0 ? 1 : i % 31 == 0 ? 2 : i % 37 == 0 ? 3 : 0;
      if (i == 4095) {
        units.insert(units.end(), {0xD83D, 0xDE00});
        expected += "\xF0\x9F\x98\x80";
      } else if (kind == 0) {
        units.push_back(static_cast<uint16_t>('a' + i % 26));
        expected += static_cast<char>('a' + i % 26);
      } else if (kind == 1) {
        units.push_back(0xE9);
        expected += "\xC3\xA9";
      } else if (kind == 2) {
        units.push_back(0x20AC);
        expected += "\xE2\x82\xAC";
      } else {
        // This never follows an unpaired high surrogate, because the only high one is pushed
        // together with its own low one. It therefore has to come out as three bytes of its own.
        units.push_back(0xDC00);  // lone low surrogate
        expected += "\xED\xB0\x80";
      }
    }
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
      uint8_t high = static_cast<uint8_t>(u >> 8), low = static_cast<uint8_t>(u);
      bytes.push_back(bigEndian ? high : low);
      bytes.push_back(bigEndian ? low : high);
    }
    bytes.push_back('z');  // odd byte
    expected += "\xEF\xBF\xBD";
    EXPECT_EQ(stringOf(Enc::transcodeUTF16(bytes, 0, static_cast<int64_t>(bytes.size()),
                                           bigEndian)),
              expected)
        << (bigEndian ? "big-endian" : "little-endian");
  }
}

TEST(EncodingTest, AppendEncodedMapsAndDoublesQuotes) {
  struct Case {
    std::string text;
    TextForm form;
    // With a quote set, each such byte in the text is doubled; with nullopt the text's quotes pass
    // through as they are.
    std::optional<uint8_t> quote;
    std::string expected;
  };
  // Byte 80 stands for U+20AC in windows-1252, so U+0080 has no byte and becomes a question mark.
  // Byte 81 maps to U+0081 itself and so can be written back.
  const Case cases[] = {
      {"\xE2\x82\xAC", TextForm::windows1252, std::nullopt, "\x80"},
      {"\xC4\x80", TextForm::windows1252, std::nullopt, "?"},     // U+0100
      {"\xC2\x81", TextForm::windows1252, std::nullopt, "\x81"},  // identity entry
      {"\xC2\x80", TextForm::windows1252, std::nullopt, "?"},     // U+0080 has no byte
      {"\xC3\xA9", TextForm::windows1252, std::nullopt, "\xE9"},
      {"a\"b", TextForm::utf8, uint8_t{0x22}, "a\"\"b"},
      {"a\"b", TextForm::utf8, std::nullopt, "a\"b"},
      {"\"\xC3\xA9\"", TextForm::windows1252, uint8_t{0x22}, "\"\"\xE9\"\""},
      {"\xC3\xA9", TextForm::transcodedUTF16, std::nullopt, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // The buffer starts with one byte so that a call which cleared or overwrote it, instead of
    // appending, would fail.
    std::vector<uint8_t> out = {'>'};
    Enc::appendEncoded(c.text, c.form, c.quote, out);
    EXPECT_EQ(stringOf(out), ">" + c.expected) << c.text;
  }
}

TEST(EncodingTest, AppendUTF16AndToWindows1252DecodeLaxly) {
  struct Case {
    std::string utf8;
    bool bigEndian;
    std::string utf16;
  };
  const Case cases[] = {
      {"\xED\xA0\x80", false, std::string("\x00\xD8", 2)},  // the unit D800
      {"\xFF", false, "\xFD\xFF"},
      {"\xF0\x9F\x98\x80", false, std::string("\x3D\xD8\x00\xDE", 4)},
      {"A", true, std::string("\x00" "A", 2)},
      {"\xC3\xA9", true, std::string("\x00\xE9", 2)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    Enc::appendUTF16(bytesOf(c.utf8), c.bigEndian, out);
    EXPECT_EQ(stringOf(out), c.utf16);
  }
  // FF is not valid UTF-8 and U+0100 has no windows-1252 byte, so each becomes one question mark.
  // The literal is split before the letter a because a hex escape would otherwise swallow it as
  // another digit.
  EXPECT_EQ(stringOf(Enc::toWindows1252(bytesOf("\xE2\x82\xAC\xC3\xA9" "a\xFF\xC4\x80"))),
            "\x80\xE9" "a??");
}

TEST(EncodingTest, UnchangedLoneSurrogateSurvivesARoundTrip) {
  // The units are 0041, D83D, 0042 and DC00. The letter between the two surrogates keeps them from
  // forming a pair, so each must come back as it was.
  const std::string utf16le("\x41\x00\x3D\xD8\x42\x00\x00\xDC", 8);
  auto text = Enc::transcodeUTF16(bytesOf(utf16le), 0, 8, false);
  std::vector<uint8_t> back;
  Enc::appendUTF16(text, false, back);
  EXPECT_EQ(stringOf(back), utf16le);
}

TEST(EncodingTest, RawValuesAndForms) {
  // Raw values are matched with their exact case, so "UTF8" and "CRLF" are refused.
  EXPECT_FALSE(Enc::fromRawValue("UTF8"));
  EXPECT_EQ(Enc::fromRawValue("windows1252"), Enc(Enc::windows1252));
  EXPECT_EQ(Enc::fromRawValue("utf16BE"), Enc(Enc::utf16BE));
  EXPECT_EQ(Dialect::LineEnding::fromRawValue("crlf"), Dialect::LineEnding(Dialect::LineEnding::crlf));
  EXPECT_FALSE(Dialect::LineEnding::fromRawValue("CRLF"));
  EXPECT_EQ(Enc(Enc::utf16LE).textForm(), TextForm::transcodedUTF16);
  EXPECT_EQ(Enc(Enc::windows1252).textForm(), TextForm::windows1252);
  EXPECT_EQ(Enc(Enc::utf8).textForm(), TextForm::utf8);
  EXPECT_EQ(std::hash<Enc>()(Enc::utf8), std::hash<std::string_view>()("utf8"));
}

TEST(EncodingTest, ReverseMapIsBuiltOnceForAllThreads) {
  // Each thread writes only its own slot and the vector is never resized meanwhile, so no lock is
  // needed. The joins must come before the slots are read.
  std::vector<const void*> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] { seen[t] = &Enc::windows1252Reverse(); });
  }
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  const auto& reverse = Enc::windows1252Reverse();
  // There is one entry for each byte from 80 to 9F, including those that map to themselves, such
  // as 9D.
  EXPECT_EQ(reverse.size(), 32u);
  EXPECT_EQ(reverse.at(0x20AC), 0x80);
  EXPECT_EQ(reverse.at(0x9D), 0x9D);
  EXPECT_EQ(reverse.at(0x0178), 0x9F);
}

TEST(FieldTest, SplitsAndDecodesRecords) {
  struct Case {
    std::string record;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a,\"b,c\",d", {"a", "b,c", "d"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {"\"abc", {"abc"}},                 // never closes
      {"a,", {"a", ""}},
      {"", {""}},
      {"\"ab\"cd,e", {"abcd", "e"}},      // bytes after the closing quote belong to the field
      {"a\"b,c", {"a\"b", "c"}},          // a quote inside an unquoted field is ordinary
      {",,", {"", "", ""}},
      {"\"\",\"a\nb\"", {"", "a\nb"}},
      {"\"a\"\"", {"a\""}},               // doubled quote, then the record ends unclosed
  };
  Dialect dialect;
  for (const auto& c : cases) {
    auto bytes = bytesOf(c.record);
    EXPECT_EQ(dialect.fields(bytes, 0, static_cast<int64_t>(bytes.size())), c.fields) << c.record;
  }
  // Fields decode in the dialect's text form.
  dialect.encoding = Enc::windows1252;
  dialect.delimiter = ';';
  auto bytes = bytesOf("\xE9;\"\x80\"");
  // The end offset 4 leaves out the closing quote at offset 4, so the second field is unclosed and
  // still yields the euro sign.
  EXPECT_EQ(dialect.fields(bytes, 0, 4), (std::vector<std::string>{"\xC3\xA9", "\xE2\x82\xAC"}));
}

}  // namespace
}  // namespace tsr
