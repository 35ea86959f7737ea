// Field decoding and the transcoders. Every decoded text is valid UTF-8;
// UTF-16 read to UTF-8 and written back gives the file's bytes unchanged,
// windows-1252 likewise; a field written by the encoder reads back as the
// value; the transcoders in steps give what one walk gives.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/dialect.h"
#include "core/csv/field_cursor.h"
#include "core/foundation/utf8.h"
#include "fuzz/require.h"

namespace {

using tsr::Dialect;
using tsr::TextForm;

std::string_view view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value written as one quoted field reads back as the value.
void quotedRoundTrip(const std::string& value, TextForm form, uint8_t delimiter, uint8_t quote) {
  std::vector<uint8_t> record{quote};
  Dialect::Encoding::appendEncoded(value, form, quote, record);
  record.push_back(quote);
  auto spans = tsr::FieldCursor::spans(record, 0, static_cast<int64_t>(record.size()), delimiter, quote);
  FUZZ_REQUIRE(spans.size() == 1);
  FUZZ_REQUIRE(spans[0].closeQuote == static_cast<int64_t>(record.size()) - 1);
  FUZZ_REQUIRE(spans[0].text(record, quote, form) == value);
}

void checkSpans(std::span<const uint8_t> text, uint8_t delimiter, uint8_t quote) {
  const auto to = static_cast<int64_t>(text.size());
  auto spans = tsr::FieldCursor::spans(text, 0, to, delimiter, quote);
  FUZZ_REQUIRE(!spans.empty());
  int64_t at = 0;
  for (const auto& s : spans) {
    FUZZ_REQUIRE(s.start == at && s.end >= s.start && s.end <= to);
    FUZZ_REQUIRE(s.closeQuote < 0 || (s.closeQuote > s.start && s.closeQuote <= s.end));
    for (TextForm form : {TextForm::utf8, TextForm::transcodedUTF16, TextForm::windows1252}) {
      FUZZ_REQUIRE(tsr::isValidUTF8(s.text(text, quote, form)));
    }
    at = s.end + 1;
  }
  FUZZ_REQUIRE(spans.back().end == to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> bytes(data + 1, size - 1);
  const auto count = static_cast<int64_t>(bytes.size());
  const bool bigEndian = mode & 1;
  constexpr uint8_t kDelimiters[] = {',', '\t', ';', '|'};
  const uint8_t delimiter = kDelimiters[(mode >> 1) & 3];
  const uint8_t quote = mode & 8 ? '\'' : '"';

  // UTF-16: lone surrogates survive, so the even part comes back unchanged.
  const int64_t even = count & ~int64_t{1};
  std::vector<uint8_t> utf8 = Dialect::Encoding::transcodeUTF16(bytes, 0, count, bigEndian);
  std::vector<uint8_t> evenUTF8 = Dialect::Encoding::transcodeUTF16(bytes, 0, even, bigEndian);
  if (even < count) {
    const std::vector<uint8_t> replacement{0xEF, 0xBF, 0xBD};
    FUZZ_REQUIRE(utf8.size() == evenUTF8.size() + 3 &&
            std::equal(evenUTF8.begin(), evenUTF8.end(), utf8.begin()) &&
            std::equal(replacement.begin(), replacement.end(), utf8.end() - 3));
  } else {
    FUZZ_REQUIRE(utf8 == evenUTF8);
  }
  std::vector<uint8_t> back;
  Dialect::Encoding::appendUTF16(evenUTF8, bigEndian, back);
  FUZZ_REQUIRE(std::equal(back.begin(), back.end(), bytes.begin(), bytes.begin() + even) &&
          static_cast<int64_t>(back.size()) == even);
  FUZZ_REQUIRE(tsr::isValidUTF8(TextForm(TextForm::transcodedUTF16)
                               .decode(utf8, 0, static_cast<int64_t>(utf8.size()))));

  // The same through the file's steps: the mark's two bytes, then the rest.
  std::vector<uint8_t> marked{0, 0};
  marked.insert(marked.end(), bytes.begin(), bytes.end());
  auto all = tsr::CSVFile::transcodeAll(marked.data(), static_cast<int64_t>(marked.size()), bigEndian);
  FUZZ_REQUIRE(all && *all == utf8);
  auto head = tsr::CSVFile::transcodeHead(marked.data(), static_cast<int64_t>(marked.size()), bigEndian);
  FUZZ_REQUIRE(!head.isPartial && head.text == utf8);

  // windows-1252: every byte maps to a character and back.
  std::vector<uint8_t> w;
  Dialect::Encoding::appendWindows1252(bytes, 0, count, w);
  FUZZ_REQUIRE(tsr::isValidUTF8(view(w)));
  FUZZ_REQUIRE(Dialect::Encoding::toWindows1252(w) == std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const std::string windowsText = TextForm(TextForm::windows1252).decode(bytes, 0, count);
  FUZZ_REQUIRE(windowsText == view(w));
  quotedRoundTrip(windowsText, TextForm::windows1252, delimiter, quote);

  // UTF-8 with stray bytes read as windows-1252: valid, and well-formed input kept.
  const std::string text = Dialect::Encoding::decodeUTF8(bytes, 0, count);
  FUZZ_REQUIRE(tsr::isValidUTF8(text));
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (tsr::isValidUTF8(raw)) FUZZ_REQUIRE(text == raw);
  FUZZ_REQUIRE(TextForm(TextForm::utf8).decode(bytes, 0, count) == text);
  quotedRoundTrip(text, TextForm::utf8, delimiter, quote);

  checkSpans(bytes, delimiter, quote);
  Dialect dialect;
  dialect.delimiter = delimiter;
  dialect.quote = quote;
  for (const auto& f : dialect.fields(bytes, 0, count)) FUZZ_REQUIRE(tsr::isValidUTF8(f));
  return 0;
}
