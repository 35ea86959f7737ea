/*
 * Exercises opening CSV bytes from memory and from disk, and checks the encoding, dialect, title
 * lines and text buffer that result. Helpers build UTF-16 input in either byte order and plant
 * units at exact offsets, so that cases can sit right on the size limits. Long UTF-16 input opens
 * as a partial head, and completed() then gives the whole text while keeping the head's dialect.
 * The disk tests make system calls fail and compare both the error thrown and the log line. The
 * generated-bytes test runs open, record splitting and field decoding in turn.
 */
#include "core/csv/csv_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/log.h"
#include "core/foundation/utf8.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using Enc = Dialect::Encoding;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::string stringOf(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// UTF-16 bytes: the mark, then units (each written in the given order).
std::vector<uint8_t> utf16(const std::vector<uint16_t>& units, bool bigEndian) {
  std::vector<uint8_t> out = bigEndian ? std::vector<uint8_t>{0xFE, 0xFF}
                                       : std::vector<uint8_t>{0xFF, 0xFE};
  for (uint16_t u : units) {
    uint8_t high = static_cast<uint8_t>(u >> 8), low = static_cast<uint8_t>(u);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  }
  return out;
}

// count bytes of UTF-16 text: "a,b\n" repeated, then trimmed to size.
std::vector<uint8_t> utf16File(int64_t count, bool bigEndian) {
  std::vector<uint16_t> units;
  const uint16_t pattern[] = {'a', ',', 'b', '\n'};
  // A unit is added while its first byte would still fall inside count, so an odd count yields one
  // byte too many: 262,147 gives 131,073 units, or 262,148 bytes with the mark.
  for (int64_t i = 0; 2 + 2 * i < count; ++i) units.push_back(pattern[i % 4]);
  auto bytes = utf16(units, bigEndian);
  // For an odd count this cuts the last unit in half, which is how the cases get a file ending in
  // a lone byte.
  bytes.resize(static_cast<size_t>(count));
  return bytes;
}

// Overwrites two bytes in place without a bounds check, so at + 1 must lie inside the buffer. An
// even offset keeps the unit aligned, because the text starts after the two-byte mark.
void putUnit(std::vector<uint8_t>& bytes, int64_t at, uint16_t unit, bool bigEndian) {
  bytes[at] = static_cast<uint8_t>(bigEndian ? unit >> 8 : unit);
  bytes[at + 1] = static_cast<uint8_t>(bigEndian ? unit : unit >> 8);
}

struct OpenCase {
  std::string name;
  std::string bytes;
  Enc encoding;
  bool hasBOM;
  int64_t contentStart;
  std::string text;  // the text buffer from contentStart on
};

TEST(CSVFileTest, DetectsMarkAndEncoding) {
  // The literals are split so that a letter such as A is not read as another digit of the hex
  // escape before it. Text with zero bytes also needs an explicit length, or the string would end
  // at the first zero.
  const OpenCase cases[] = {
      {"empty", "", Enc::utf8, false, 0, ""},
      {"utf16LE mark only", "\xFF\xFE", Enc::utf16LE, true, 0, ""},
      {"utf16BE", std::string("\xFE\xFF\x00" "A\x00,\x00" "B", 8), Enc::utf16BE, true, 0, "A,B"},
      {"utf16LE", std::string("\xFF\xFE\xE9\x00;\x00", 6), Enc::utf16LE, true, 0, "\xC3\xA9;"},
      {"utf8 mark only", "\xEF\xBB\xBF", Enc::utf8, true, 3, ""},
      {"utf8 mark", "\xEF\xBB\xBF" "a,b\n", Enc::utf8, true, 3, "a,b\n"},
      {"cut mark", "\xEF\xBB", Enc::windows1252, false, 0, "\xEF\xBB"},
      {"utf8", "a,\xC3\xA9\n", Enc::utf8, false, 0, "a,\xC3\xA9\n"},
      {"windows1252", "caf\xE9,\x80\n", Enc::windows1252, false, 0, "caf\xE9,\x80\n"},
      {"utf8 cut at the end", "ab\xE2\x82", Enc::windows1252, false, 0, "ab\xE2\x82"},
  };
  for (const auto& c : cases) {
    auto file = CSVFile::open(bytesOf(c.bytes));
    EXPECT_EQ(file->dialect().encoding, c.encoding) << c.name;
    EXPECT_EQ(file->dialect().hasBOM, c.hasBOM) << c.name;
    // UTF-16 text is transcoded without its mark and starts at 0, while UTF-8 text is the original
    // buffer, so its three mark bytes stay and the content starts at 3.
    EXPECT_EQ(file->contentStart(), c.contentStart) << c.name;
    EXPECT_EQ(stringOf(file->text().subspan(c.contentStart)), c.text) << c.name;
    EXPECT_FALSE(file->isPartial()) << c.name;
    // Counts the bytes of the original, not of the text: the UTF-16BE case has 8 bytes but only 3
    // bytes of text.
    EXPECT_EQ(file->byteCount(), static_cast<int64_t>(c.bytes.size())) << c.name;
  }
}

TEST(CSVFileTest, EmptyFileHasTheDefaultDialect) {
  auto file = CSVFile::open(std::vector<uint8_t>{});
  // 44 and 34 are the byte values of the comma and the double quote.
  EXPECT_EQ(file->dialect(), Dialect(Enc::utf8, false, 44, 34, Dialect::LineEnding::lf, true, false));
  EXPECT_EQ(file->titles(), (TitleLines{0, 0, {}, true}));
  EXPECT_EQ(file->classes(), CSVFile::byteClasses(44, 34));
}

TEST(CSVFileTest, TextSharesTheOriginalUnlessUTF16) {
  auto utf8 = CSVFile::open(bytesOf("a;b\n1;2\n"));
  EXPECT_EQ(utf8->textBuffer(), utf8->original());
  EXPECT_EQ(utf8->classes(), CSVFile::byteClasses(';', '"'));
  // UTF-16 has to be rewritten as UTF-8 before it can be split, so its text needs a buffer of its
  // own.
  auto utf16le = CSVFile::open(utf16({'a', ';', 'b'}, false));
  EXPECT_NE(utf16le->textBuffer(), utf16le->original());
}

// The UTF-8 check looks at 65,536 bytes; a sequence cut by that limit passes
// in a longer file when what is seen of it is continuation bytes.
TEST(CSVFileTest, UTF8CheckAtThe65536ByteLimit) {
  struct Case {
    std::string name;
    int64_t size;
    int64_t at;
    std::string bytes;
    bool utf8;
  };
  // The last byte checked is at 65,535. A three-byte sequence at 65,534 therefore shows two bytes,
  // and passes if the second is a continuation byte. In a file of exactly 65,536 bytes nothing
  // follows, so the same kind of cut is a real error and the file reads as windows-1252.
  const Case cases[] = {
      {"stray byte after the limit", 70000, 66000, "\xE9", true},
      {"stray byte just after the limit", 70000, 65536, "\xFF", true},
      {"stray byte at the last byte checked", 70000, 65535, "\xFF", false},
      {"two-byte lead at the limit, longer file", 70000, 65535, "\xC3\xA9", true},
      {"two-byte lead at the limit, 65,536-byte file", 65536, 65535, "\xC3", false},
      {"three-byte cut after two", 70000, 65534, "\xE2\x82\xAC", true},
      {"three-byte cut, second not a continuation", 70000, 65534, "\xE2\x41", false},
      {"four-byte cut after three", 70000, 65533, "\xF0\x9F\x98\x80", true},
      {"continuation without lead at the limit", 70000, 65535, "\x80", false},
      {"well-formed across the limit", 70000, 65534, "\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.size), 'x');
    for (size_t i = 0; i < c.bytes.size() && c.at + static_cast<int64_t>(i) < c.size; ++i) {
      bytes[c.at + i] = static_cast<uint8_t>(c.bytes[i]);
    }
    auto file = CSVFile::open(bytes);
    EXPECT_EQ(file->dialect().encoding, c.utf8 ? Enc::utf8 : Enc::windows1252) << c.name;
  }
  // A stray byte after the check shows as its windows-1252 character.
  std::string text = std::string(70000, 'x');
  text[66000] = '\xE9';
  auto file = CSVFile::open(bytesOf(text));
  // The range holds ten x from 65,990 to 65,999, the stray byte at 66,000 and four x after it. The
  // file counts as UTF-8, yet 0xE9 comes out as the two UTF-8 bytes of its windows-1252 character.
  EXPECT_EQ(Dialect().fields(file->text(), 65990, 66005)[0],
            std::string(10, 'x') + "\xC3\xA9" + std::string(4, 'x'));
}

struct HeadCase {
  std::string name;
  int64_t count;
  bool bigEndian;
  bool surrogateAtLimit;  // a surrogate pair at byte 0x40000
  int64_t end;            // the head ends here
  bool partial;
};

TEST(CSVFileTest, UTF16HeadStopsAt256KiBWithoutSplittingAPair) {
  // The head is the 2-byte mark plus 0x40000 bytes, so it ends at 0x40002 and its last unit starts
  // at 0x40000. A high surrogate there pulls in the next unit, moving the end to 0x40004. With
  // 262,147 bytes only half a unit follows the surrogate, so the head takes that byte too and
  // nothing is left over.
  const HeadCase cases[] = {
      {"300,000 bytes", 300000, false, false, 0x40002, true},
      {"300,000 bytes, pair at the limit", 300000, false, true, 0x40004, true},
      {"300,000 bytes big-endian, pair at the limit", 300000, true, true, 0x40004, true},
      {"262,146 bytes", 262146, false, false, 262146, false},
      {"262,147 bytes", 262147, true, false, 0x40002, true},
      {"262,147 bytes, high surrogate at the limit", 262147, false, true, 262147, false},
      {"262,148 bytes, pair at the limit", 262148, false, true, 262148, false},
  };
  for (const auto& c : cases) {
    auto bytes = utf16File(c.count, c.bigEndian);
    if (c.surrogateAtLimit) {
      putUnit(bytes, 0x40000, 0xD83D, c.bigEndian);
      // The low surrogate fills bytes 0x40002 and 0x40003, so it is written only when the file has
      // both. The 262,147-byte case keeps its high surrogate unpaired.
      if (c.count >= 0x40004) putUnit(bytes, 0x40002, 0xDE00, c.bigEndian);
    }
    auto file = CSVFile::open(bytes);
    EXPECT_EQ(file->dialect().encoding, c.bigEndian ? Enc::utf16BE : Enc::utf16LE) << c.name;
    EXPECT_EQ(file->isPartial(), c.partial) << c.name;
    EXPECT_EQ(stringOf(file->text()),
              stringOf(Enc::transcodeUTF16(bytes, 2, c.end, c.bigEndian)))
        << c.name;
    // The delimiter is known from the head alone, before the rest is transcoded.
    EXPECT_EQ(file->dialect().delimiter, ',') << c.name;

    auto complete = file->completed();
    ASSERT_NE(complete, nullptr) << c.name;
    EXPECT_FALSE(complete->isPartial());
    EXPECT_EQ(stringOf(complete->text()),
              stringOf(Enc::transcodeUTF16(bytes, 2, c.count, c.bigEndian)))
        << c.name;
    if (!c.partial) {
      // A file that already holds its whole text returns itself instead of a second object.
      EXPECT_EQ(complete, file) << c.name;
    }
  }
}

TEST(CSVFileTest, CompletionKeepsPairsAcross4MiBStepsAndTheSniffedDialect) {
  // Pairs straddle the first step's end, and the second ends on a high surrogate.
  const int64_t count = 2 + 0x400000 * 2 + 10;
  // The length is the mark, two full 4 MiB steps and ten bytes more, so completion needs a third,
  // short step.
  std::vector<uint8_t> bytes = utf16File(count, false);
  for (int64_t at : {int64_t{0x400000}, int64_t{0x800000}}) {
    putUnit(bytes, at, 0xD83D, false);
    putUnit(bytes, at + 2, 0xDE00, false);
  }
  // Byte 10 is the low byte of the fifth unit, the a that opens the second record, which now reads
  // ";,b". The comma still wins over the rest of the head.
  bytes[10] = ';';  // the head's records still decide the dialect
  auto file = CSVFile::open(bytes);
  ASSERT_TRUE(file->isPartial());
  auto complete = file->completed();
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(stringOf(complete->text()), stringOf(Enc::transcodeUTF16(bytes, 2, count, false)));
  EXPECT_EQ(complete->dialect(), file->dialect());
  EXPECT_EQ(complete->titles(), file->titles());
  EXPECT_EQ(complete->classes(), file->classes());
  EXPECT_EQ(complete->original(), file->original());
  // The head is a prefix of the whole text, so offsets found in it stay valid.
  EXPECT_EQ(stringOf(complete->text().first(file->text().size())), stringOf(file->text()));
}

TEST(CSVFileTest, CompletionGivesNothingWhenTheTaskIsCancelled) {
  // At 300,000 bytes the file opens as a partial head, so completed() has real work left to give
  // up.
  auto file = CSVFile::open(utf16File(300000, false));
  CancelToken token = CancelToken::make();
  token.cancel();
  // completed() takes no token and finds the cancelled one through this scope, which must
  // therefore stay alive for both calls below. The file is opened before the scope begins.
  CancelScope scope(token);
  EXPECT_EQ(file->completed(), nullptr);
  EXPECT_FALSE(CSVFile::transcodeAll(file->original()->data(), file->byteCount(), false));
}

TEST(CSVFileTest, OpensAMappedFileFromDisk) {
  testing::TemporaryFolder folder;
  auto path = folder.write("data.csv", "name;age\nAda;36\n");
  auto file = CSVFile::open(path);
  EXPECT_TRUE(file->original()->isMapped());
  EXPECT_EQ(file->dialect().delimiter, ';');
  // Nine bytes for the first line and seven for the second, line feeds included.
  EXPECT_EQ(file->byteCount(), 16);
  // mmap refuses a length of zero, so an empty file cannot be mapped like the one above, but it
  // must still open.
  auto empty = CSVFile::open(folder.write("empty.csv", ""));
  EXPECT_EQ(empty->byteCount(), 0);
  EXPECT_EQ(empty->dialect().encoding, Enc::utf8);
}

TEST(CSVFileTest, OpenResultDetectsNothing) {
  testing::TemporaryFolder folder;
  // The content starts with a UTF-16 mark and uses semicolons and CRLF, so any detection would
  // show up as a difference from the fixed dialect expected below.
  auto path = folder.write("result.csv", "\xFF\xFE" "a;b;c\r\n1;2;3\r\n");
  auto file = CSVFile::openResult(path);
  EXPECT_EQ(file->dialect(), Dialect(Enc::utf8, false, 44, 34, Dialect::LineEnding::lf, true, false));
  EXPECT_EQ(file->titles(), (TitleLines{0, 0, {}, true}));
  EXPECT_EQ(file->contentStart(), 0);
  EXPECT_EQ(file->textBuffer(), file->original());
  EXPECT_EQ(file->classes(), CSVFile::byteClasses(44, 34));
}

TEST(CSVFileTest, EveryMappingFailureIsAnIoErrorWithItsLogLine) {
  testing::TemporaryFolder folder;
  auto path = folder.write("data.csv", "a,b\n");
  struct Case {
    testing::Call operation;
    int error;
    std::string cause;
  };
  const Case cases[] = {
      {testing::Call::open, EACCES, "posix_EACCES"},
      {testing::Call::fstat, EIO, "posix_EIO"},
      {testing::Call::mmap, ENOMEM, "posix_ENOMEM"},
  };
  // Both entry points run through the same failures, and the log line must name the one that was
  // called.
  for (bool result : {false, true}) {
    for (const auto& c : cases) {
      // Clearing first makes the count of exactly one line below hold for this case alone.
      Log::clear();
      testing::FaultInjector faults;
      faults.fail(c.operation, c.error);
      try {
        if (result) {
          CSVFile::openResult(path);
        } else {
          CSVFile::open(path);
        }
        // Reached only when nothing was thrown. Without it a call that ignored the failure would
        // pass unnoticed.
        ADD_FAILURE() << testing::callName(c.operation) << " did not fail";
      } catch (const AppError& e) {
        EXPECT_EQ(e, AppError::io(std::strerror(c.error), c.cause));
        auto lines = Log::lines();
        ASSERT_EQ(lines.size(), 1u);
        std::string expected = std::string(result ? "CSVFile.openResult" : "CSVFile.open") +
                               " data.csv: " + std::strerror(c.error);
        // Compares what follows the first space and leaves out the line's leading word. If there
        // is no space, npos + 1 wraps to 0 and the whole line is compared.
        EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), expected);
      }
    }
  }
}

TEST(CSVFileTest, MissingFileAndFolderFailWithTheirCause) {
  testing::TemporaryFolder folder;
  // No faults are injected here: the causes come from the real file system, and a folder must be
  // reported as such instead of being read as data.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {folder.path() / "missing.csv", "posix_ENOENT"},
      {folder.path(), "posix_EISDIR"},
  };
  for (const auto& [path, cause] : cases) {
    try {
      CSVFile::open(path);
      ADD_FAILURE() << path;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "io");
      EXPECT_EQ(e.cause(), cause);
    }
  }
}

}  // namespace
}  // namespace tsr

namespace tsr {
namespace {

bool isValidUTF8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t n = static_cast<int64_t>(s.size());
  for (int64_t i = 0; i < n;) {
    int k = wellFormedUTF8Length(p, i, n);
    // A length of 0 marks an ill-formed or cut sequence. Returning here also keeps the loop from
    // standing still, since i would not advance.
    if (k == 0) return false;
    i += k;
  }
  return true;
}

// Any bytes open, and every field of every record decodes to valid UTF-8.
TEST(CSVFileTest, AnyBytesOpenAndDecodeToValidText) {
  // The fixed seed and the plain modulo, in place of a library distribution, make the same byte
  // sequences on every platform, so a failing round can be repeated.
  std::mt19937 random(20261221);
  // Mixes separators and quotes with UTF-8 lead and continuation bytes. 0xD8 and 0xDC can also
  // form the high byte of UTF-16 surrogates, paired or alone.
  const uint8_t alphabet[] = {'a', '1', ',', ';', '\t', '|', '"', '\r', '\n', 0x80, 0xC3,
                              0xA9, 0xE2, 0xED, 0xF0, 0xFF, 0x00, 0xD8, 0xDC, '.'};
  const std::vector<uint8_t> marks[] = {{}, {0xEF, 0xBB, 0xBF}, {0xFF, 0xFE}, {0xFE, 0xFF}};
  for (int round = 0; round < 400; ++round) {
    // Cycles through no mark, UTF-8, UTF-16LE and UTF-16BE, giving each 100 of the 400 rounds.
    std::vector<uint8_t> bytes = marks[round % 4];
    const int size = static_cast<int>(random() % 300);
    for (int i = 0; i < size; ++i) bytes.push_back(alphabet[random() % sizeof alphabet]);
    auto file = CSVFile::open(bytes);
    const auto text = file->text();
    const int64_t count = static_cast<int64_t>(text.size());
    ASSERT_GE(file->titles().end, file->contentStart());
    ASSERT_LE(file->titles().end, std::max(count, file->contentStart()));
    EXPECT_EQ(file->classes(), CSVFile::byteClasses(file->dialect().delimiter, '"'));
    // The sample end equals the text end, so an unterminated last record is included and its
    // fields are checked too.
    SampleRecords records = CSVFile::sampleRecords(text, std::min(file->contentStart(), count),
                                                   count, count, file->dialect().delimiter, '"');
    for (int64_t r = 0; r < records.recordCount(); ++r) {
      auto [from, to] = records.content(text, r);
      ASSERT_LE(from, to);
      for (const std::string& field : file->dialect().fields(text, from, to)) {
        ASSERT_TRUE(isValidUTF8(field)) << "round " << round;
      }
    }
  }
}

TEST(CSVFileTest, CompletedOfAFileNotHeldBySharedPointer) {
  // The object lives on the stack, so there is no shared owner to hand out as with a file from
  // open(). The result must still be usable and share the same text buffer.
  const CSVFile file(ByteBuffer::copy(std::string_view("a,b\n")));
  auto complete = file.completed();
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->textBuffer(), file.textBuffer());
  EXPECT_EQ(complete->dialect(), file.dialect());
}

}  // namespace
}  // namespace tsr
