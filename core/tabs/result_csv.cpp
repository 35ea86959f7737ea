/*
 * Turns a query result into CSV bytes: data writes the header with appendLine, then the rows with
 * appendRows, in one pass or in chunks encoded in parallel and joined in order. For each cell
 * appendRows takes the edited text if there is one, else the source field, and both ways end in
 * appendField, which decides on the quoting. The encoders only append to the vector they are
 * given, so every chunk can fill a buffer of its own.
 */
#include "core/tabs/result_csv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/csv/field_walk.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/utf8.h"

namespace tsr::ResultCSV {

namespace {

constexpr uint8_t kComma = 0x2C;
constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kLF = 0x0A;

constexpr std::array<bool, 256> quotingBytes() {
  std::array<bool, 256> bytes{};
  bytes[kLF] = bytes[0x0D] = bytes[kQuote] = bytes[kComma] = true;
  return bytes;
}
constexpr std::array<bool, 256> kQuoting = quotingBytes();

void appendField(const uint8_t* p, size_t n, std::vector<uint8_t>& to) {
  const uint8_t* end = p + n;
  if (std::none_of(p, end, [](uint8_t b) { return kQuoting[b]; })) {
    to.insert(to.end(), p, end);
    return;
  }
  to.push_back(kQuote);
  for (const uint8_t* at = p; at < end;) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(at, kQuote, static_cast<size_t>(end - at)));
    // The copied run includes the quote it found, so the one pushed after it completes the pair:
    // a"b goes out as "a""b".
    const uint8_t* stop = hit ? hit + 1 : end;
    to.insert(to.end(), at, stop);
    if (hit) to.push_back(kQuote);
    at = stop;
  }
  to.push_back(kQuote);
}

void appendField(std::string_view text, std::vector<uint8_t>& to) {
  appendField(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to);
}

// A field's raw content goes out as it stands when it already is the text
// CSVTable::cell decodes from it; otherwise it is decoded first.
void appendContent(const FieldBytes& field, TextForm form, std::vector<uint8_t>& to) {
  const auto n = static_cast<size_t>(field.count);
  if (n == 0) return;
  // ASCII bytes are the same text in every form. Beyond ASCII, valid UTF-8 is not enough for
  // windows1252: the bytes C3 A9 are one character in UTF-8 but two in windows1252, so they must
  // be decoded.
  const bool asItStands =
      skipASCII(field.bytes, 0, field.count) == field.count ||
      (form != TextForm::windows1252 &&
       isValidUTF8(std::string_view(reinterpret_cast<const char*>(field.bytes), n)));
  if (asItStands) {
    appendField(field.bytes, n, to);
  } else {
    appendField(form.decode(std::span<const uint8_t>(field.bytes, n), 0, field.count), to);
  }
}

}  // namespace

void appendLine(std::span<const std::string> fields, std::vector<uint8_t>& to) {
  for (size_t j = 0; j < fields.size(); ++j) {
    if (j > 0) to.push_back(kComma);
    appendField(fields[j], to);
  }
  to.push_back(kLF);
}

void appendRows(const QueryTable& of, int64_t from, int64_t until, std::vector<uint8_t>& to) {
  const QuerySnapshot& snapshot = of.snapshot;
  const CSVTable& table = snapshot.table;
  const Overlay& overlay = snapshot.overlay;
  // Without edits a cell is its source field, read in place.
  const bool plain = overlay.isEmpty();
  // The walk and the scratch buffer belong to this call, so chunks running at the same time do not
  // share them.
  FieldWalk walk(table);
  const uint8_t* text = table.source() ? table.source()->text().data() : nullptr;
  const uint8_t quote = table.dialect().quote;
  const TextForm form = table.dialect().encoding.textForm();
  std::vector<uint8_t> scratch;
  for (int64_t i = from; i < until; ++i) {
    // Without a row list the position in the result is the table row itself.
    const int64_t row = of.rows ? int64_t{(*of.rows)[static_cast<size_t>(i)]} : i;
    const CellRow* edits = plain ? nullptr : overlay.rows().find(row);
    for (size_t j = 0; j < of.columns.size(); ++j) {
      if (j > 0) to.push_back(kComma);
      const int64_t column = of.columns[j];
      if (edits) {
        if (const auto edit = edits->find(column); edit != edits->end()) {
          // An edited text takes the place of the source field and needs no decoding.
          appendField(edit->second, to);
          continue;
        }
      }
      const auto [baseRow, baseColumn] =
          plain ? std::pair<int64_t, int64_t>{row, column} : overlay.baseCell(row, column);
      // The separator is already out, so a cell without a source field becomes an empty field and
      // the later columns keep their places.
      if (baseRow < 0 || baseColumn < 0) continue;
      const FieldSpan* span = walk.span(baseRow, baseColumn);
      if (!span) continue;
      appendContent(fieldContent(text, *span, quote, scratch), form, to);
    }
    to.push_back(kLF);
  }
}

Bytes data(const QueryTable& of, Executor& executor) {
  std::vector<uint8_t> bytes;
  appendLine(*of.columnNames, bytes);
  const int64_t n = of.rowCount();
  if (n < chunkRows + 1) {
    appendRows(of, 0, n, bytes);
    return ByteBuffer::adopt(std::move(bytes));
  }
  // Rounds up, so 20001 rows make two chunks; the min below then ends the second one after its
  // single row.
  const int64_t chunks = (n + chunkRows - 1) / chunkRows;
  std::vector<std::vector<uint8_t>> parts = parallelMap(
      chunks,
      [&](int64_t c) {
        std::vector<uint8_t> part;
        appendRows(of, c * chunkRows, std::min((c + 1) * chunkRows, n), part);
        // Growth leaves up to half a buffer unused; all chunks stand beside
        // the joined buffer for a moment, so that slack would be held twice.
        if (part.capacity() - part.size() > part.size() / 16) part.shrink_to_fit();
        return part;
      },
      executor);
  // Counting the header and all parts first lets the joined buffer be allocated once instead of
  // growing during the copies.
  size_t total = bytes.size();
  for (const auto& part : parts) total += part.size();
  bytes.reserve(total);
  for (auto& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
    // Swapping with an empty vector releases the part's memory right after its copy; clear() would
    // keep the capacity until the end.
    std::vector<uint8_t>().swap(part);
  }
  return ByteBuffer::adopt(std::move(bytes));
}

}  // namespace tsr::ResultCSV

namespace tsr {

std::string groupedCount(int64_t count) {
  // A negative count is shown as 0, so no sign disturbs the grouping.
  const std::string digits = std::to_string(count < 0 ? 0 : count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left. The test for i > 0 keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace tsr
