/*
 * Turns a table and an overlay of edits into an ordered list of pieces that make up the written
 * file: ranges of the source wherever it can be reused, and freshly made bytes elsewhere. output()
 * checks its arguments, picks a planner by the kind of edit, and assembles the plan for the target
 * encoding. It then sniffs the head of the result and plans again with more quoting if the
 * delimiter would not be detected. Planners work in positions of the file's text, and only
 * assembly turns those into file offsets or marks them for conversion. data() and write() both go
 * through output(), and writeOutput() sends the finished pieces to a descriptor.
 */
#include "core/drafts/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/csv/csv_file.h"
#include "core/csv/field_cursor.h"
#include "core/drafts/csv_writer_plan.h"
#include "core/foundation/utf8.h"
#include "core/platform/file_io.h"
#include "core/foundation/app_error.h"
#include "core/platform/mapped_file.h"
#include "core/platform/system_calls.h"

namespace tsr::CSVWriter {

namespace plan {

// An empty or inverted range appends nothing, so callers may pass the ending of a record that has
// none.
void WriteSettings::appendText(int64_t from, int64_t to, std::vector<uint8_t>& into) const {
  if (from >= to) return;
  if (transcodes()) {
    Dialect::Encoding::appendWindows1252(text, from, to, into);
  } else {
    into.insert(into.end(), text.begin() + from, text.begin() + to);
  }
}

std::vector<uint8_t> lineEnding(const Dialect& dialect) {
  switch (dialect.lineEnding) {
    case Dialect::LineEnding::crlf: return {0x0D, 0x0A};
    case Dialect::LineEnding::cr: return {0x0D};
    case Dialect::LineEnding::lf: break;
  }
  return {0x0A};
}

// Grows the last piece when the new range begins where that one ends: [0, 10) followed by [10, 25)
// becomes [0, 25). A made piece in between breaks the run. Empty ranges are dropped.
void appendJoined(Pieces& pieces, int64_t lo, int64_t hi) {
  if (lo >= hi) return;
  if (!pieces.empty()) {
    if (auto* last = std::get_if<Output::Original>(&pieces.back()); last && last->hi == lo) {
      last->hi = hi;
      return;
    }
  }
  pieces.emplace_back(Output::Original{lo, hi});
}

namespace {

bool isSniffable(uint8_t b) {
  return std::find(Dialect::kDelimiters.begin(), Dialect::kDelimiters.end(), b) !=
         Dialect::kDelimiters.end();
}

// The delimiter tested is the one being written, not the one the file was read with. The wider
// test against every sniffable delimiter applies only once quoteSniffable is set, which output()
// does for its second plan.
bool needsQuotes(std::span<const uint8_t> value, const WriteSettings& s) {
  for (uint8_t b : value) {
    if (b == s.delimiter || b == s.quote || b == 0x0A || b == 0x0D) return true;
    if (s.quoteSniffable && isSniffable(b)) return true;
  }
  return false;
}

bool needsQuotes(std::string_view value, const WriteSettings& s) {
  return needsQuotes({reinterpret_cast<const uint8_t*>(value.data()), value.size()}, s);
}

// The field's bytes outside its quotes hold a delimiter the sniffer tries.
bool exposesSniffable(const WriteSettings& s, const FieldSpan& span) {
  // A closing quote means the scan begins after it, since delimiters inside quotes do not count;
  // an unquoted field is scanned from its start.
  const int64_t from = span.closeQuote >= 0 ? span.closeQuote + 1 : span.start;
  for (int64_t i = from; i < span.end; ++i) {
    if (isSniffable(s.text[static_cast<size_t>(i)])) return true;
  }
  return false;
}

// The quote is handed to the encoder only when the value is wrapped in quotes. An unwrapped value
// cannot contain one, because needsQuotes would have asked for wrapping.
void appendValue(const WriteSettings& s, std::string_view value, std::vector<uint8_t>& out) {
  if (s.quoteAll || needsQuotes(value, s)) {
    out.push_back(s.quote);
    Dialect::Encoding::appendEncoded(value, s.pieceForm, s.quote, out);
    out.push_back(s.quote);
  } else {
    Dialect::Encoding::appendEncoded(value, s.pieceForm, std::nullopt, out);
  }
}

// A field as it stands in the file: its bytes, quotes included; a field whose
// quote never closes is decoded and written again like an edited value.
void appendFieldInPlace(const WriteSettings& s, const FieldSpan& span, std::vector<uint8_t>& out) {
  // closeQuote equal to end marks a quote that ran to the end of the field. Copied as it stands,
  // it would swallow any delimiter and fields written after it.
  const bool unclosed = span.closeQuote >= 0 && span.closeQuote == span.end;
  if (unclosed || (s.quoteSniffable && exposesSniffable(s, span))) {
    appendValue(s, span.text(s.text, s.quote, s.textForm), out);
  } else {
    s.appendText(span.start, span.end, out);
  }
}

// A field's content written again for another delimiter.
void appendFieldReencoded(const WriteSettings& s, const FieldSpan& span, std::vector<uint8_t>& out) {
  std::vector<uint8_t> content = span.bytes(s.text, s.quote);
  // Quoting is decided afresh from the bare content, so the original quotes do not survive by
  // themselves. Going from comma to semicolon, "a,b" becomes a,b while a;b becomes "a;b". quoteAll
  // is not consulted here; output() clears it when the delimiter changes.
  const bool quoted = needsQuotes(content, s);
  std::vector<uint8_t> doubled;
  doubled.reserve(content.size() + 2);
  if (quoted) doubled.push_back(s.quote);
  for (uint8_t b : content) {
    doubled.push_back(b);
    // A quote in the content also makes needsQuotes true, so doubling happens only inside a quoted
    // field.
    if (b == s.quote) doubled.push_back(b);
  }
  if (quoted) doubled.push_back(s.quote);
  if (s.transcodes()) {
    Dialect::Encoding::appendWindows1252(doubled, 0, static_cast<int64_t>(doubled.size()), out);
  } else {
    out.insert(out.end(), doubled.begin(), doubled.end());
  }
}

// Relies on the cells being ordered by column, so the last entry has the greatest one. No edits
// gives -1, which callers turn into a field count of 0 by adding 1.
int64_t greatestEditedColumn(const CellRow* edits) {
  return edits && !edits->empty() ? edits->rbegin()->first : -1;
}

// A null result means the cell is not edited; a pointer to an empty string means it was cleared,
// and the two must stay distinct.
const std::string* editAt(const CellRow* edits, int64_t column) {
  if (!edits) return nullptr;
  auto it = edits->find(column);
  return it == edits->end() ? nullptr : &it->second;
}

// Copies the record's own terminator, the bytes between its end and the next record's start, so a
// file with mixed line endings keeps them. It needs an entry in starts after the last record too.
void appendEnding(const WriteSettings& s, int64_t record, int64_t recordEnd,
                  std::vector<uint8_t>& out) {
  s.appendText(recordEnd, (*s.table->starts())[static_cast<size_t>(record) + 1], out);
}

void appendMissing(const WriteSettings& s, std::vector<uint8_t>& out) {
  if (s.quoteAll) out.insert(out.end(), {s.quote, s.quote});
}

// The shared loop behind inPlace and reencoded. For each column an edit wins over the original
// field, and a column with neither goes to missing; the two callers differ in how they write
// fields and gaps and in how they treat an empty record. extra only adjusts the reserved capacity.
template <class FieldFn, class MissingFn>
std::vector<uint8_t> serialize(const WriteSettings& s, int64_t record, const CellRow* edits,
                               int64_t minimumFields, bool keepEnding, size_t extra,
                               bool emptyStaysEmpty, FieldFn field, MissingFn missing) {
  const auto [from, to] = s.table->recordRange(record);
  const std::vector<FieldSpan> spans = FieldCursor::spans(
      s.text, from, to, s.table->dialect().delimiter, s.table->dialect().quote);
  // The record grows to reach its last edit or the requested minimum but never shrinks. With
  // fields a,b,c and an x at column 5, count is 6 and the result is a,b,c,,,x when quoteAll is
  // off.
  const int64_t count = std::max({static_cast<int64_t>(spans.size()),
                                  greatestEditedColumn(edits) + 1, minimumFields});
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(to - from) + extra);
  for (int64_t j = 0; j < count; ++j) {
    if (j > 0) out.push_back(s.delimiter);
    if (const std::string* value = editAt(edits, j)) {
      appendValue(s, *value, out);
    } else if (j < static_cast<int64_t>(spans.size())) {
      field(spans[static_cast<size_t>(j)], out);
    } else {
      missing(out);
    }
  }
  // A result with no bytes is written as a pair of quotes, so clearing the only cell of a record
  // does not leave a blank line. The exception, used by reencoded, is a record that was already
  // empty and has no edits. This must be settled before the ending is appended, or out would no
  // longer be empty.
  const bool keepEmpty = emptyStaysEmpty && from == to && (!edits || edits->empty());
  if (out.empty() && !keepEmpty) out.insert(out.end(), {s.quote, s.quote});
  if (keepEnding) appendEnding(s, record, to, out);
  return out;
}

}  // namespace

// Keeps unedited fields byte for byte where it can, so the file's own quoting survives. A blank
// record passed here comes out as a pair of quotes, because emptyStaysEmpty is false.
std::vector<uint8_t> inPlace(const WriteSettings& s, int64_t record, const CellRow* edits,
                             int64_t minimumFields, bool keepEnding) {
  return serialize(
      s, record, edits, minimumFields, keepEnding, 64, false,
      [&](const FieldSpan& span, std::vector<uint8_t>& out) { appendFieldInPlace(s, span, out); },
      [&](std::vector<uint8_t>& out) { appendMissing(s, out); });
}

// Writes every unedited field again for the new delimiter. Missing fields add nothing between
// their delimiters, and a blank, unedited record stays blank unless minimumFields calls for
// delimiters.
std::vector<uint8_t> reencoded(const WriteSettings& s, int64_t record, const CellRow* edits,
                               int64_t minimumFields, bool keepEnding) {
  return serialize(
      s, record, edits, minimumFields, keepEnding, 16, true,
      [&](const FieldSpan& span, std::vector<uint8_t>& out) { appendFieldReencoded(s, span, out); },
      [](std::vector<uint8_t>&) {});
}

// Builds a record in a new column order: sources[j] is the original column shown at j, while edits
// are keyed by the new position j. With fields a,b,c and sources {2, -1, 0} the result is c,,a
// when quoteAll is off. A negative source, or one past the end of a short record, counts as
// missing. No line ending is added.
std::vector<uint8_t> mapped(const WriteSettings& s, int64_t record, const CellRow* edits,
                            const std::vector<int64_t>& sources, bool delimiterChanges) {
  const auto [from, to] = s.table->recordRange(record);
  const std::vector<FieldSpan> spans = FieldCursor::spans(
      s.text, from, to, s.table->dialect().delimiter, s.table->dialect().quote);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(to - from) + 16);
  for (size_t j = 0; j < sources.size(); ++j) {
    if (j > 0) out.push_back(s.delimiter);
    const int64_t source = sources[j];
    if (const std::string* value = editAt(edits, static_cast<int64_t>(j))) {
      appendValue(s, *value, out);
    } else if (source >= 0 && source < static_cast<int64_t>(spans.size())) {
      const FieldSpan& span = spans[static_cast<size_t>(source)];
      if (delimiterChanges) {
        appendFieldReencoded(s, span, out);
      } else {
        appendFieldInPlace(s, span, out);
      }
    } else {
      appendMissing(s, out);
    }
  }
  if (out.empty()) out.insert(out.end(), {s.quote, s.quote});
  return out;
}

// Edits at or past fieldCount are ignored, so the caller must pass a count wide enough for them.
// The caller also adds the line ending.
std::vector<uint8_t> newRecord(const WriteSettings& s, const CellRow* edits, int64_t fieldCount) {
  std::vector<uint8_t> out;
  for (int64_t j = 0; j < fieldCount; ++j) {
    if (j > 0) out.push_back(s.delimiter);
    if (const std::string* value = editAt(edits, j)) {
      appendValue(s, *value, out);
    } else {
      appendMissing(s, out);
    }
  }
  if (out.empty()) out.insert(out.end(), {s.quote, s.quote});
  return out;
}

// Splits the copied ranges near the start of the output so that records showing a sniffable
// delimiter outside quotes can be written again with quotes. It expects ranges in text positions,
// so it has to run before assembly converts them. Copied records beyond kReadBackReach are left
// alone, as detection does not read that far.
Pieces requoteHead(const WriteSettings& s, Pieces planned, bool delimiterChanges) {
  const CSVTable& table = *s.table;
  const auto& starts = *table.starts();
  const int64_t n = table.recordCount();
  const int64_t t = table.titleLineCount();
  const uint8_t delimiter = table.dialect().delimiter;
  auto exposes = [&](int64_t from, int64_t to) {
    // The source is parsed with its original delimiter, even when another one is being written.
    FieldCursor cursor(s.text.data(), from, to, delimiter, table.dialect().quote);
    for (FieldSpan span; cursor.next(span);) {
      if (exposesSniffable(s, span)) return true;
    }
    return false;
  };
  Pieces pieces;
  pieces.reserve(planned.size());
  int64_t position = 0;  // where the next piece starts in the written text
  for (Output::Piece& piece : planned) {
    const auto* range = std::get_if<Output::Original>(&piece);
    // Made pieces pass through unchanged, since they were already planned with quoteSniffable set.
    // They still advance position, which decides whether later ranges are within reach.
    if (!range || position >= kReadBackReach) {
      if (const auto* bytes = std::get_if<Output::Bytes>(&piece)) {
        position += static_cast<int64_t>(bytes->size());
      } else if (range) {
        position += range->hi - range->lo;
      }
      pieces.push_back(std::move(piece));
      continue;
    }
    int64_t lo = range->lo;
    const int64_t hi = range->hi;
    // Finds the first record that starts inside the range; starts is ascending, so a binary search
    // is enough.
    auto i = std::lower_bound(starts.begin(), starts.begin() + n, lo) - starts.begin();
    for (; i < n && starts[static_cast<size_t>(i)] < hi; ++i) {
      // position is where lo lands in the output, so this is where record i would land.
      if (position + starts[static_cast<size_t>(i)] - lo >= kReadBackReach) break;
      // An unedited title line is copied with its old delimiter. inPlace would split it on that
      // delimiter and join it with the new one, changing its text.
      if (delimiterChanges && i < t) continue;
      const auto [from, to] = table.recordRange(i);
      if (to > hi) break;
      if (!exposes(from, to)) continue;
      // Cuts the range in three: what precedes the record, the record made again, and the rest.
      // With lo at 0 and a record at 10 to 18, the pieces are [0, 10), the new bytes, and a
      // remainder from 18. The remainder starts at the record's end, so the original line ending
      // is still copied.
      if (from > lo) pieces.emplace_back(Output::Original{lo, from});
      std::vector<uint8_t> record = inPlace(s, i, nullptr, 0, false);
      // Uses the old lo, so it must come before lo moves on to the end of this record.
      position += from - lo + static_cast<int64_t>(record.size());
      pieces.emplace_back(std::move(record));
      lo = to;
    }
    if (lo < hi) pieces.emplace_back(Output::Original{lo, hi});
    position += hi - lo;
  }
  return pieces;
}

// An unedited title line is copied whole, ending included, even when the delimiter changes. With
// join it merges into the preceding range; without it, each line is its own piece.
void appendTitleLine(const WriteSettings& s, const Overlay& overlay, int64_t line,
                     bool delimiterChanges, bool join, Pieces& pieces) {
  auto it = overlay.titles().find(line);
  if (it != overlay.titles().end() && !it->second.empty()) {
    pieces.emplace_back(delimiterChanges ? reencoded(s, line, &it->second, 0, true)
                                         : inPlace(s, line, &it->second, 0, true));
    return;
  }
  const auto& starts = *s.table->starts();
  const int64_t start = starts[static_cast<size_t>(line)], next = starts[static_cast<size_t>(line) + 1];
  if (join) {
    appendJoined(pieces, start, next);
  } else {
    pieces.emplace_back(Output::Original{start, next});
  }
}

}  // namespace plan

namespace {

using plan::Pieces;
using plan::WriteSettings;

// windows-1252 has no mark and gives an empty result, which assembly skips.
std::vector<uint8_t> byteOrderMark(Dialect::Encoding encoding) {
  switch (encoding) {
    case Dialect::Encoding::utf8: return {0xEF, 0xBB, 0xBF};
    case Dialect::Encoding::utf16LE: return {0xFF, 0xFE};
    case Dialect::Encoding::utf16BE: return {0xFE, 0xFF};
    case Dialect::Encoding::windows1252: break;
  }
  return {};
}

bool isUTF16(Dialect::Encoding encoding) {
  return encoding == Dialect::Encoding::utf16LE || encoding == Dialect::Encoding::utf16BE;
}

// --- Encodability

// The first scalar of a record's bytes that windows-1252 cannot hold, read the
// way the file's text form decodes it; false when there is none.
bool holdsUnencodable(std::span<const uint8_t> text, int64_t from, int64_t to) {
  const uint8_t* p = text.data();
  for (int64_t i = from; i < to;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int length = wellFormedUTF8Length(p, i, to);
    if (length == 0) {
      ++i;  // read as a windows-1252 byte, which it holds
      continue;
    }
    std::string_view scalar(reinterpret_cast<const char*>(p + i), static_cast<size_t>(length));
    if (!encodableInWindows1252(scalar)) return true;
    i += length;
  }
  return false;
}

// Throws at the first value that does not fit. Callers pass row -1 for title lines, which belong
// to no data row.
void checkCells(int64_t row, const CellRow& cells) {
  for (const auto& [column, value] : cells) {
    if (!encodableInWindows1252(value)) throw AppError::notEncodable(row, column);
  }
}

// Refuses the whole write if any text would be lost in windows-1252, naming the first offending
// cell. Column names come first, then titles, then the records in file order, then rows added past
// the end.
void checkEncodable(const CSVTable& table, const Overlay& overlay, Dialect::Encoding fileEncoding) {
  for (const auto& [column, name] : overlay.sortedNames()) {
    if (!encodableInWindows1252(name)) throw AppError::notEncodable(-1, column);
  }
  for (const auto& [line, cells] : overlay.sortedTitles()) checkCells(-1, cells);
  const RowStore& rows = overlay.rows();
  // Text already in windows-1252 fits by definition, so only the edits need checking.
  if (fileEncoding == Dialect::Encoding::windows1252) {
    rows.forEach([](int64_t row, const CellRow& cells) { checkCells(row, cells); });
    return;
  }
  const std::span<const uint8_t> text = table.source()->text();
  const int64_t n = table.recordCount();
  const int64_t f = table.firstDataRecord();
  for (int64_t i = 0; i < n; ++i) {
    // Edits are keyed by data row, so records above the first data record have none here.
    const CellRow* edits = i >= f ? rows.find(i - f) : nullptr;
    const auto [from, to] = table.recordRange(i);
    // The byte scan avoids splitting records into fields when nothing can be wrong. A record with
    // edits is always split, because an edit may replace the very cell that would not fit.
    if (!edits && !holdsUnencodable(text, from, to)) continue;
    std::vector<std::string> values = table.dialect().fields(text, from, to);
    int64_t count = static_cast<int64_t>(values.size());
    // Reaches edits beyond the record's last field, which would otherwise go unchecked.
    if (edits && !edits->empty()) count = std::max(count, edits->rbegin()->first + 1);
    for (int64_t j = 0; j < count; ++j) {
      const std::string* value = nullptr;
      if (edits) {
        auto it = edits->find(j);
        if (it != edits->end()) value = &it->second;
      }
      if (!value && j < static_cast<int64_t>(values.size())) value = &values[static_cast<size_t>(j)];
      // i - f is negative for records above the data, so an error there cannot be mistaken for a
      // data row.
      if (value && !encodableInWindows1252(*value)) throw AppError::notEncodable(i - f, j);
    }
  }
  const int64_t dataRecords = std::max<int64_t>(table.dataRecordCount(), 0);
  rows.forEach([&](int64_t row, const CellRow& cells) {
    // The loop above has already covered edits on existing rows; only those past the end of the
    // table remain.
    if (row >= dataRecords) checkCells(row, cells);
  });
}

// --- The plain planners

struct Extent {
  // The data rows and columns the written file needs. extends is set only when one of them passes
  // the table's own size, which makes output() use the extended planner if no structural edit is
  // present.
  int64_t rows = 0;
  int64_t columns = 0;
  bool extends = false;
};

Extent editExtent(const CSVTable& table, const Overlay& overlay) {
  const int64_t dataRecords = std::max<int64_t>(table.dataRecordCount(), 0);
  Extent extent{dataRecords, table.recordColumns(), false};
  overlay.rows().forEach([&](int64_t row, const CellRow& cells) {
    for (const auto& [column, value] : cells) {
      // An empty value never makes the table larger. In a table of 10 rows, an empty string at row
      // 14 changes nothing, while an x there gives 15 rows.
      if (value.empty()) continue;
      extent.rows = std::max(extent.rows, row + 1);
      extent.columns = std::max(extent.columns, column + 1);
    }
  });
  extent.extends = extent.rows > dataRecords || extent.columns > table.recordColumns();
  return extent;
}

// Copies everything between edited records in large ranges. An edit to the record at 20 to 30 in a
// text of 100 bytes gives [0, 20), the new record and [30, 100). cursor only moves forward, so
// edits must arrive in ascending record order, with titles ahead of data rows.
Pieces sparse(const WriteSettings& s, const Overlay& overlay) {
  const CSVTable& table = *s.table;
  const auto& starts = *table.starts();
  const int64_t f = table.firstDataRecord();
  const int64_t t = table.titleLineCount();
  const int64_t dataRecords = table.dataRecordCount();
  Pieces pieces;
  // Copying begins at the content, because assembly puts any byte order mark in front by itself.
  int64_t cursor = table.source()->contentStart();
  auto rewrite = [&](int64_t record, const CellRow& edits) {
    const int64_t start = starts[static_cast<size_t>(record)];
    // Skips the empty range that two neighbouring edited records would otherwise leave.
    if (cursor < start) pieces.emplace_back(Output::Original{cursor, start});
    pieces.emplace_back(plan::inPlace(s, record, &edits, 0, true));
    cursor = starts[static_cast<size_t>(record) + 1];
  };
  for (const auto& [line, edits] : overlay.sortedTitles()) {
    if (line >= 0 && line < t) rewrite(line, edits);
  }
  overlay.rows().forEach([&](int64_t row, const CellRow& edits) {
    // A row past the end can only hold empty values here, since any other would have led to the
    // extended planner, so dropping it loses nothing.
    if (row >= 0 && row < dataRecords) rewrite(f + row, edits);
  });
  const auto end = static_cast<int64_t>(s.text.size());
  if (cursor < end) pieces.emplace_back(Output::Original{cursor, end});
  return pieces;
}

// Treats a row with an empty set of edits like a row without any, so callers can copy it
// unchanged.
const CellRow* dataEdits(const RowStore& rows, int64_t row) {
  const CellRow* edits = rows.find(row);
  return edits && !edits->empty() ? edits : nullptr;
}

Pieces redelimited(const WriteSettings& s, const Overlay& overlay) {
  const CSVTable& table = *s.table;
  const int64_t n = table.recordCount();
  const int64_t t = table.titleLineCount();
  const int64_t f = table.firstDataRecord();
  Pieces pieces;
  pieces.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    if (i < t) {
      plan::appendTitleLine(s, overlay, i, true, false, pieces);
      continue;
    }
    // The header gets no edits here, because renamed columns send output() to the structural
    // planner instead.
    const CellRow* edits = i >= f ? dataEdits(overlay.rows(), i - f) : nullptr;
    pieces.emplace_back(plan::reencoded(s, i, edits, 0, true));
  }
  return pieces;
}

Pieces extended(const WriteSettings& s, const Overlay& overlay, const Extent& extent,
                bool delimiterChanges) {
  const CSVTable& table = *s.table;
  const auto& starts = *table.starts();
  const int64_t n = table.recordCount();
  const int64_t t = table.titleLineCount();
  const int64_t f = table.firstDataRecord();
  // The minimum field count, or 0 when no column is added. Going from 3 columns to 5 makes m 5, so
  // every record below the titles is rewritten and short ones are padded; when only rows are
  // added, unedited records can still be copied in joined ranges.
  const int64_t m = table.recordColumns() < extent.columns ? extent.columns : 0;
  const std::vector<uint8_t> ending = plan::lineEnding(table.dialect());
  const RowStore& rows = overlay.rows();
  Pieces pieces;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t start = starts[static_cast<size_t>(i)], next = starts[static_cast<size_t>(i) + 1];
    if (i < t) {
      plan::appendTitleLine(s, overlay, i, delimiterChanges, false, pieces);
      continue;
    }
    const CellRow* edits = i >= f ? dataEdits(rows, i - f) : nullptr;
    if (delimiterChanges) {
      pieces.emplace_back(plan::reencoded(s, i, edits, m, true));
    } else if (!edits && m == 0) {
      plan::appendJoined(pieces, start, next);
    } else {
      pieces.emplace_back(plan::inPlace(s, i, edits, m, true));
    }
  }
  // Without this, the first added row would run on from a last record that has no line ending. An
  // empty table has no such record to close.
  if (n > 0 && !table.lastTerminated()) pieces.emplace_back(ending);
  // Starts at the first row past the table and leaves no gaps: a row without edits below
  // extent.rows is still written, with all its fields missing.
  for (int64_t r = std::max<int64_t>(table.dataRecordCount(), 0); r < extent.rows; ++r) {
    std::vector<uint8_t> record = plan::newRecord(s, dataEdits(rows, r), extent.columns);
    record.insert(record.end(), ending.begin(), ending.end());
    pieces.emplace_back(std::move(record));
  }
  return pieces;
}

// --- Output modes

// Where a position of the UTF-8 text of a UTF-16 file lies in the file: the
// 2-byte mark plus 2 bytes for each character (4 from a 4-byte sequence on).
// Sums are kept at checkpoints every kStride bytes, built as far as asked, so
// that a lookup in any order walks at most one stride.
class UTF16Offsets {
 public:
  // The first checkpoint starts at 2 to account for the byte order mark.
  UTF16Offsets(std::span<const uint8_t> text, int64_t sourceSize)
      : text_(text), sourceSize_(sourceSize), sums_{2} {}

  int64_t operator()(int64_t x) {
    // The end of the text maps to the end of the file, so the last range takes in everything that
    // remains.
    if (x >= static_cast<int64_t>(text_.size())) return sourceSize_;
    const auto checkpoint = static_cast<size_t>(x / kStride);
    // Adds checkpoints one stride at a time up to the one at or before x. The walk stays inside
    // the text, because the last checkpoint is never past x.
    while (sums_.size() <= checkpoint) {
      const int64_t from = static_cast<int64_t>(sums_.size() - 1) * kStride;
      sums_.push_back(walk(sums_.back(), from, from + kStride));
    }
    return walk(sums_[checkpoint], static_cast<int64_t>(checkpoint) * kStride, x);
  }

 private:
  static constexpr int64_t kStride = 1024;

  int64_t walk(int64_t sum, int64_t from, int64_t to) const {
    const uint8_t* p = text_.data();
    for (int64_t i = from; i < to; ++i) {
      const uint8_t b = p[i];
      // Only the first byte of a character adds to the sum; continuation bytes add nothing. A
      // four-byte sequence becomes a surrogate pair of 4 bytes. For text starting with aé,
      // position 3 lies at 2 + 2 + 2 = 6 in the file.
      sum += (b & 0xC0) == 0x80 ? 0 : (b >= 0xF0 ? 4 : 2);
    }
    return sum;
  }

  std::span<const uint8_t> text_;
  int64_t sourceSize_;
  std::vector<int64_t> sums_;  // sums_[k]: the offset of text position k * kStride
};

// Appends UTF-8 bytes in the target encoding.
void appendTarget(std::span<const uint8_t> utf8, Dialect::Encoding target,
                  std::vector<uint8_t>& into) {
  switch (target) {
    case Dialect::Encoding::utf16LE:
    case Dialect::Encoding::utf16BE:
      Dialect::Encoding::appendUTF16(utf8, target == Dialect::Encoding::utf16BE, into);
      return;
    case Dialect::Encoding::windows1252: {
      std::vector<uint8_t> bytes = Dialect::Encoding::toWindows1252(utf8);
      into.insert(into.end(), bytes.begin(), bytes.end());
      return;
    }
    case Dialect::Encoding::utf8: break;
  }
  into.insert(into.end(), utf8.begin(), utf8.end());
}

// Re-encode mode's conversion of runs of text. A UTF-8 file's stray bytes
// are read as windows-1252 (as its cells show them) before conversion, so
// they are kept rather than lost to U+FFFD.
std::function<void(std::span<const uint8_t>, Output::Bytes&)> converter(TextForm form,
                                                                        Dialect::Encoding target) {
  return [form, target](std::span<const uint8_t> run, Output::Bytes& into) {
    // Every branch reaches appendTarget with UTF-8. windows-1252 bytes are widened first, and the
    // text of a UTF-16 file is UTF-8 already.
    if (form == TextForm::windows1252) {
      Output::Bytes utf8;
      Dialect::Encoding::appendWindows1252(run, 0, static_cast<int64_t>(run.size()), utf8);
      appendTarget(utf8, target, into);
    } else if (form == TextForm::utf8) {
      const std::string utf8 = Dialect::Encoding::decodeUTF8(run, 0, static_cast<int64_t>(run.size()));
      appendTarget({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()}, target, into);
    } else {
      appendTarget(run, target, into);
    }
  };
}

// A reader of the written bytes detects the delimiter they were written with.
// Only the head that detection reads is made and sniffed.
bool readsBack(const Output& output, uint8_t delimiter) {
  return CSVFile::open(output.head(plan::kReadBackReach + 8))->dialect().delimiter == delimiter;
}

// Keeps the file (both its buffers) and the descriptor of its mapping alive.
struct SourceHold {
  std::shared_ptr<const CSVFile> file;
  int fd = -1;
  // Runs when the last holder lets go, so the descriptor stays open as long as any Output still
  // refers to it.
  ~SourceHold() {
    if (fd >= 0) closeMappedFile(fd);
  }
};

bool hasOriginal(const Pieces& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const Output::Piece& p) {
    return std::holds_alternative<Output::Original>(p);
  });
}

}  // namespace

// Requires a fully indexed table, since planners look up record starts freely. An absent encoding
// or delimiter keeps the table's own. Throws if the delimiter cannot be read back or if text does
// not fit windows-1252.
Output output(const CSVTable& table, const Overlay& overlay,
              std::optional<Dialect::Encoding> encoding, std::optional<uint8_t> delimiter) {
  if (!table.isComplete()) throw AppError::notIndexed();
  if (delimiter && !Dialect::isReadableDelimiter(*delimiter)) {
    throw AppError::outOfRange(AppError::Refusal::delimiter);
  }
  const Dialect& dialect = table.dialect();
  const CSVFile& file = *table.source();
  const Dialect::Encoding fileEncoding = file.dialect().encoding;
  const Dialect::Encoding target = encoding.value_or(dialect.encoding);
  // An encoding asked for explicitly brings a mark only for UTF-16, so asking for UTF-8 drops an
  // existing one. Without such a request, the table's own setting decides.
  const bool markWritten = encoding ? isUTF16(target) : dialect.hasBOM;
  const std::vector<uint8_t> mark = markWritten ? byteOrderMark(encoding ? target : dialect.encoding)
                                                : std::vector<uint8_t>{};
  const bool delimiterChanges = delimiter && *delimiter != dialect.delimiter;

  auto hold = std::make_shared<SourceHold>();
  hold->file = table.source();
  Output out;
  out.source = file.original()->span();
  out.sourceBuffer = file.original();
  out.sourceOwner = hold;
  out.text = file.text();

  // Source bytes can go out unchanged at the planner's own positions. UTF-16 is excluded because
  // its text is held as UTF-8, so text positions differ from file offsets.
  const bool copyMode = target == fileEncoding && !isUTF16(target);
  // Must run once the pieces are final, because it opens a descriptor only if some range is still
  // to be copied from a mapped file.
  auto attachFile = [&] {
    if (file.original()->isMapped() && hasOriginal(out.pieces)) {
      hold->fd = openMappedFile(file.original()->data());
      out.sourceFile = hold->fd;
    }
  };

  // With nothing to change, the whole source goes out as one range, mark included, so the result
  // is identical byte for byte.
  if (!delimiterChanges && overlay.isEmpty() && target == dialect.encoding &&
      markWritten == dialect.hasBOM) {
    out.pieces.emplace_back(Output::Original{0, static_cast<int64_t>(out.source.size())});
    attachFile();
    return out;
  }
  // Done before any planning, so a refusal leaves nothing half made. The Unicode targets need no
  // such check.
  if (target == Dialect::Encoding::windows1252) checkEncodable(table, overlay, fileEncoding);

  const Extent extent = editExtent(table, overlay);
  WriteSettings s;
  s.table = &table;
  s.text = file.text();
  s.textForm = fileEncoding.textForm();
  // In copy mode, made bytes sit next to copied ones and must use the file's own form. In the
  // other modes they stay in UTF-8 until assembly converts them.
  s.pieceForm = copyMode ? fileEncoding.textForm() : TextForm(TextForm::utf8);
  s.delimiter = delimiter.value_or(dialect.delimiter);
  s.quote = dialect.quote;
  s.quoteAll = dialect.quoteAll && !delimiterChanges;

  auto planFor = [&](const WriteSettings& settings) {
    // The order matters. Structural edits come first, and extended comes before the last two
    // because neither of those adds rows or columns; extended handles a changed delimiter itself.
    if (overlay.rowAxis() || overlay.columnAxis() || !overlay.names().empty()) {
      return plan::structural(settings, overlay, delimiterChanges);
    }
    if (extent.extends) return extended(settings, overlay, extent, delimiterChanges);
    if (delimiterChanges) return redelimited(settings, overlay);
    return sparse(settings, overlay);
  };
  const auto convert = converter(fileEncoding.textForm(), target);
  auto assemble = [&](Pieces planned) {
    // assemble may run twice, so it discards the first result.
    out.pieces.clear();
    // The mark is already in the target encoding and must not go through conversion.
    if (!mark.empty()) out.pieces.emplace_back(mark);
    if (copyMode) {
      out.pieces.insert(out.pieces.end(), std::make_move_iterator(planned.begin()),
                        std::make_move_iterator(planned.end()));
    } else if (target == fileEncoding) {
      // UTF-16 copy mode: unedited records are copied from the file itself.
      UTF16Offsets offsets(s.text, static_cast<int64_t>(out.source.size()));
      const bool bigEndian = target == Dialect::Encoding::utf16BE;
      for (Output::Piece& piece : planned) {
        if (auto* range = std::get_if<Output::Original>(&piece)) {
          out.pieces.emplace_back(Output::Original{offsets(range->lo), offsets(range->hi)});
        } else {
          const auto& utf8 = std::get<Output::Bytes>(piece);
          Output::Bytes utf16;
          Dialect::Encoding::appendUTF16(utf8, bigEndian, utf16);
          out.pieces.emplace_back(std::move(utf16));
        }
      }
    } else {
      // Re-encode mode: unedited text is converted only while it is written.
      out.encode = convert;
      for (Output::Piece& piece : planned) {
        if (auto* range = std::get_if<Output::Original>(&piece)) {
          out.pieces.emplace_back(Output::Encoded{range->lo, range->hi});
        } else {
          // New records are made in UTF-8; only a UTF-8 file's stray bytes
          // copied in place still need reading as windows-1252.
          const auto& made = std::get<Output::Bytes>(piece);
          Output::Bytes converted;
          // Made pieces of a windows-1252 file are UTF-8 at this point. Passing them through
          // convert would read é, stored as C3 A9, as the two characters Ã and ©.
          if (fileEncoding.textForm() == TextForm::windows1252) {
            appendTarget(made, target, converted);
          } else {
            convert(made, converted);
          }
          out.pieces.emplace_back(std::move(converted));
        }
      }
    }
  };

  assemble(planFor(s));
  // A value holding another delimiter the sniffer tries can outvote the
  // written one (a one-column file with a tab in a cell reads back as two
  // columns): then such values are quoted, and so are the fields of copied
  // records that the reader's sniffing sample takes in.
  if (!readsBack(out, s.delimiter)) {
    // The flag must be set before planFor runs again, so that made records gain their quotes;
    // requoteHead then deals with the copied ones.
    s.quoteSniffable = true;
    assemble(plan::requoteHead(s, planFor(s), delimiterChanges));
  }
  // Re-encode mode leaves no Original ranges, so it has no use for a descriptor.
  if (copyMode || target == fileEncoding) attachFile();
  return out;
}

Bytes data(const CSVTable& table, const Overlay& overlay,
           std::optional<Dialect::Encoding> encoding) {
  return output(table, overlay, encoding, std::nullopt).flattened();
}

void write(const CSVTable& table, const Overlay& overlay, const std::filesystem::path& target,
           std::optional<Dialect::Encoding> encoding) {
  // Planned in full before the target is touched, so a refusal throws with the existing file
  // unchanged. content also keeps the source alive while the callback writes.
  const Output content = output(table, overlay, encoding, std::nullopt);
  FileIO::atomicWrite(target, [&](int fd) { writeOutput(content, fd); });
}

namespace {

constexpr int64_t kPage = 4096;
// Small enough to stay in a core's cache between the read and the write.
constexpr int64_t kCopyStep = 256 * 1024;

// Source bytes [lo, hi) read from the source's file and written in cached
// steps; what cannot be read (a file cut short) comes from the mapping.
void copyThroughBuffer(const Output& output, int64_t lo, int64_t hi, int fd,
                       std::vector<uint8_t>& buffer) {
  SystemCalls& calls = systemCalls();
  // The buffer belongs to the caller and is reused, so only the first shifted range allocates it.
  buffer.resize(static_cast<size_t>(kCopyStep));
  int64_t at = lo;
  while (at < hi) {
    // pread takes an explicit offset and leaves the descriptor's own position alone. A range of
    // 600 KiB takes at least three steps: 256, 256 and 88 KiB when no read falls short.
    const ssize_t got = calls.pread(output.sourceFile, buffer.data(),
                                    static_cast<size_t>(std::min(kCopyStep, hi - at)), at);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a lasting error ends the loop; at then marks how far the copy got, and the
    // rest is written from the mapping.
    if (got <= 0) break;
    FileIO::writeAll(buffer.data(), static_cast<size_t>(got), fd);
    at += got;
  }
  if (at < hi) FileIO::writeAll(output.source.data() + at, static_cast<size_t>(hi - at), fd);
}

}  // namespace

// single is a reusable one-piece Output over the same source, which lets each aligned range go to
// FileIO on its own.
void writeOutput(const Output& output, int fd) {
  Output single;
  single.source = output.source;
  single.sourceFile = output.sourceFile;
  single.pieces.resize(1);
  std::vector<uint8_t> buffer;
  // Callers write into fresh files, so the position starts at 0. A kernel
  // copy is fastest when source and target offsets share their place in a
  // page; a range that lands shifted is copied through a small buffer instead,
  // which beats a shifted kernel copy by a third.
  int64_t position = 0;
  output.forEachRun([&](const Output::Piece& piece, std::span<const uint8_t> run) {
    if (const auto* range = std::get_if<Output::Original>(&piece)) {
      // Only the difference modulo the page size matters. A range from 8192 landing at 4096 is
      // aligned; landing at 8195 it is shifted by 3 bytes and goes through the buffer. A negative
      // remainder is harmless, as it is only compared with 0. Without a source descriptor the
      // buffered path cannot be used.
      if (output.sourceFile >= 0 && (range->lo - position) % kPage != 0) {
        copyThroughBuffer(output, range->lo, range->hi, fd, buffer);
      } else {
        single.pieces[0] = *range;
        FileIO::writeAll(single, fd);
      }
    } else {
      FileIO::writeAll(run, fd);
    }
    // Counts every run, made bytes included, because each one shifts where later ranges land.
    position += static_cast<int64_t>(run.size());
  });
}

// Malformed UTF-8 gives false, unlike in holdsUnencodable, where a stray byte counts as
// windows-1252.
bool encodableInWindows1252(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  const auto& reverse = Dialect::Encoding::windows1252Reverse();
  for (int64_t i = 0; i < count;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int length = wellFormedUTF8Length(p, i, count);
    if (length == 0) return false;  // no Unicode scalar at all
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three. é,
    // stored as C3 A9, gives 3 shifted by 6 plus 0x29, which is 233.
    uint32_t scalar = p[i] & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) scalar = scalar << 6 | (p[i + k] & 0x3F);
    // Scalars 160 to 255 have the same number in windows-1252. Others, such as the euro sign at
    // 0x20AC, must be found in the reverse table.
    if (!(scalar >= 160 && scalar <= 255) && !reverse.contains(scalar)) return false;
    i += length;
  }
  return true;
}

// Ignores case and expects the extension without its dot, so .csv gives no delimiter, like any
// unknown extension.
std::optional<uint8_t> delimiter(std::string_view forExtension) {
  std::string lower(forExtension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "csv") return uint8_t{44};
  if (lower == "tsv" || lower == "tab") return uint8_t{9};
  return std::nullopt;
}

}  // namespace tsr::CSVWriter
